// Tokenising free text for FTS5, the MATCH expression and the candidate statement.
#include "ltm/src/repository/lexical_query.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarn::ltm {
namespace {

using Tokens = std::vector<std::string>;

TEST(LexicalQueryTest, TokensKeepUnicodeAlphanumericsUnderscoreAndHyphen) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  // Tokens are maximal runs of Unicode letters, numbers (Nd, Nl and No), underscore and hyphen.
  // Everything else splits and is dropped: FTS5 syntax characters such as quote, asterisk,
  // parentheses, colon and caret, emoji, currency signs, and ill-formed UTF-8 bytes such as a lone
  // 0xFF or a truncated 0xC3. "OR" survives as a plain word, and duplicates are kept.
  const Case cases[] = {
      {"Hello, world!", {"Hello", "world"}},
      {"foo_bar-baz", {"foo_bar-baz"}},
      {"naïve café", {"naïve", "café"}},
      {"?!", {}},
      {"", {}},
      {" \t\u3000 ", {}},
      {"a\"b OR c*", {"a", "b", "OR", "c"}},
      {"x(y)z:w^v", {"x", "y", "z", "w", "v"}},
      {"日本語テキスト", {"日本語テキスト"}},
      {"٣٤ ½ Ⅻ ²", {"٣٤", "½", "Ⅻ", "²"}},  // Nd, No, Nl, No
      {"go🙂go €5", {"go", "go", "5"}},      // symbols separate
      {"a\xFF" "b \xC3", {"a", "b"}},        // ill-formed bytes separate
      {"dup dup", {"dup", "dup"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lexical_tokens(c.text), c.tokens) << c.text;
  }
}

TEST(LexicalQueryTest, MatchExpressionIsPhraseThenEachToken) {
  // The expression is the whole token list as one quoted phrase, followed by each token quoted and
  // ORed. A single token therefore appears twice, and a repeated token is not removed.
  EXPECT_EQ(match_expression({"Hello", "world"}), "\"Hello world\" OR \"Hello\" OR \"world\"");
  EXPECT_EQ(match_expression({"t"}), "\"t\" OR \"t\"");
  EXPECT_EQ(match_expression({"a", "b", "a"}), "\"a b a\" OR \"a\" OR \"b\" OR \"a\"");
}

TEST(LexicalQueryTest, KeyPathAddressesOneTopLevelMember) {
  EXPECT_EQ(metadata_key_path("topic"), "$.\"topic\"");
  EXPECT_EQ(metadata_key_path("a.b[0]"), "$.\"a.b[0]\"");
  EXPECT_EQ(metadata_key_path("q\"\\"), "$.\"q\\\"\\\\\"");
}

TEST(LexicalQueryTest, StatementAndParametersInBindingOrder) {
  const Tokens tokens = {"cat"};
  constexpr const char* kBase =
      "SELECT f.id FROM memories_fts f JOIN memories m ON f.id = m.id WHERE f.tenant_id = ? AND "
      "f.namespace = ? AND f.memories_fts MATCH ? AND m.status = 'active'";
  const std::string kMatch = "\"cat\" OR \"cat\"";

  // Parameters are bound in the order tenant, namespace, MATCH expression, lower time bound, upper
  // time bound, limit. A bound is added to both the SQL and the parameters only when it is set.
  LexicalFilter after_only;
  after_only.created_after_ms = 5;
  LexicalQuery q = build_lexical_query("t", "n", tokens, after_only, 7);
  EXPECT_EQ(q.sql, std::string(kBase) + " AND m.created_at_ms >= ? ORDER BY rank LIMIT ?");
  EXPECT_EQ(q.parameters, (std::vector<SqlValue>{std::string("t"), std::string("n"), kMatch,
                                                 std::int64_t{5}, std::int64_t{7}}));

  LexicalFilter both;
  both.created_after_ms = 1;
  both.created_before_ms = 2;
  q = build_lexical_query("t", "n", tokens, both, 3);
  EXPECT_EQ(q.sql, std::string(kBase) +
                       " AND m.created_at_ms >= ? AND m.created_at_ms <= ? ORDER BY rank LIMIT ?");
  EXPECT_EQ(q.parameters.back(), SqlValue(std::int64_t{3}));

  // A limit of uint64 max is clamped to int64 max, because SQLite integers are signed 64-bit.
  q = build_lexical_query("t", "n", tokens, {}, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(q.sql, std::string(kBase) + " ORDER BY rank LIMIT ?");
  EXPECT_EQ(q.parameters.back(), SqlValue(std::numeric_limits<std::int64_t>::max()));
}

TEST(LexicalQueryTest, MetadataValuesBoundByJsonKind) {
  struct Case {
    MetadataValue value;
    SqlValue bound;
  };
  // Booleans bind as 1 or 0. A uint64 up to int64 max binds as an integer, while 2^63 becomes a
  // double. Raw JSON binds as compact text, so "[1, 2]" loses its space, and JSON null binds as
  // the text "null".
  const Case cases[] = {
      {true, std::int64_t{1}},
      {false, std::int64_t{0}},
      {std::int64_t{-4}, std::int64_t{-4}},
      {std::uint64_t{9223372036854775807ULL}, std::int64_t{9223372036854775807LL}},
      {std::uint64_t{9223372036854775808ULL}, 9223372036854775808.0},
      {2.5, 2.5},
      {std::string("news"), std::string("news")},
      {RawJson{"[1, 2]"}, std::string("[1,2]")},
      {RawJson{"null"}, std::string("null")},
  };
  for (const Case& c : cases) {
    LexicalFilter filter;
    filter.filter_metadata = {{"topic", c.value}};
    const LexicalQuery q = build_lexical_query("t", "n", {"x"}, filter, 1);
    EXPECT_NE(q.sql.find("AND m.status = 'active' AND json_extract(m.metadata_json, ?) = ? "
                         "ORDER BY rank LIMIT ?"),
              std::string::npos);
    // Six parameters: tenant, namespace, match, key path at index 3, value at index 4, then the
    // limit.
    ASSERT_EQ(q.parameters.size(), 6U);
    EXPECT_EQ(q.parameters[3], SqlValue(std::string("$.\"topic\"")));
    EXPECT_EQ(q.parameters[4], c.bound);
  }
}

}  // namespace
}  // namespace quarn::ltm
