// FTS5 query construction. Sanitising keeps only word characters so that no user text can
// reach the FTS5 query syntax: every token is quoted and holds no quote of its own.
#include "ltm/src/repository/lexical_query.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

#include "ltm/src/repository/map_json.h"

namespace quarn::ltm {

namespace {

// A negative c marks an ill-formed sequence and always separates tokens. A quote is never a token
// character, so a token cannot close the quoted string it is later placed in.
bool is_token_char(UChar32 c) {
  if (c < 0) return false;
  if (c == '_' || c == '-') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Merges the lambdas into one callable, so std::visit calls the one that matches the held
// alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The expected value bound so that it compares equal with what json_extract yields.
SqlValue metadata_parameter(const MetadataValue& value) {
  // A bool becomes 1 or 0, the integers that json_extract returns for JSON true and false.
  return std::visit(
      Overloaded{
          [](bool b) -> SqlValue { return std::int64_t{b ? 1 : 0}; },
          [](std::int64_t i) -> SqlValue { return i; },
          [](std::uint64_t u) -> SqlValue {
            // SQLite integers are signed 64-bit, so a value above INT64_MAX is bound as a double
            // instead. Such a double can lose low digits.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
              return static_cast<double>(u);
            }
            return static_cast<std::int64_t>(u);
          },
          [](double d) -> SqlValue { return d; },
          [](const std::string& s) -> SqlValue { return s; },
          [](const RawJson& raw) -> SqlValue {
            // Bound as text: value_json's text when it returns one, otherwise the raw text as
            // stored.
            auto text = value_json(raw);
            return text ? *text : raw.text;
          },
      },
      value);
}

}  // namespace

// Bytes of token characters go unchanged into the current token, and the first separator after a
// nonempty token closes it, so runs of separators make no empty tokens. For example, "a,,b-c"
// gives a and b-c.
std::vector<std::string> lexical_tokens(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::vector<std::string> tokens;
  std::string current;
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (is_token_char(c)) {
      current.append(text.substr(static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(i - start)));
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
  }
  // The last token has no separator after it, so it is added here.
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// Tokens go in without escaping, which relies on lexical_tokens never keeping a quote. A single
// token t gives "t" OR "t".
std::string match_expression(const std::vector<std::string>& tokens) {
  std::string out = "\"";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ' ';
    out += tokens[i];
  }
  out += '"';
  for (const std::string& token : tokens) {
    out += " OR \"";
    out += token;
    out += '"';
  }
  return out;
}

// Example: the key a"b gives $."a\"b".
std::string metadata_key_path(std::string_view key) {
  std::string path = "$.\"";
  for (const char c : key) {
    if (c == '"' || c == '\\') path += '\\';
    path += c;
  }
  path += '"';
  return path;
}

LexicalQuery build_lexical_query(std::string_view tenant_id, std::string_view namespace_,
                                 const std::vector<std::string>& tokens,
                                 const LexicalFilter& filter, std::uint64_t limit) {
  LexicalQuery query;
  // Only active records are candidates. Tenant and namespace are matched on the full-text table's
  // own columns.
  query.sql =
      "SELECT f.id FROM memories_fts f JOIN memories m ON f.id = m.id "
      "WHERE f.tenant_id = ? AND f.namespace = ? AND f.memories_fts MATCH ? "
      "AND m.status = 'active'";
  query.parameters.emplace_back(std::string(tenant_id));
  query.parameters.emplace_back(std::string(namespace_));
  query.parameters.emplace_back(match_expression(tokens));
  for (const auto& [key, value] : filter.filter_metadata) {
    // Each entry adds one condition and two parameters, path then value, so placeholders and
    // parameters stay in step. A key missing from the stored JSON makes json_extract return NULL,
    // which equals nothing, so that row is dropped.
    query.sql += " AND json_extract(m.metadata_json, ?) = ?";
    query.parameters.emplace_back(metadata_key_path(key));
    query.parameters.push_back(metadata_parameter(value));
  }
  // Both created-at bounds are inclusive.
  if (filter.created_after_ms) {
    query.sql += " AND m.created_at_ms >= ?";
    query.parameters.emplace_back(*filter.created_after_ms);
  }
  if (filter.created_before_ms) {
    query.sql += " AND m.created_at_ms <= ?";
    query.parameters.emplace_back(*filter.created_before_ms);
  }
  // FTS5's rank orders by relevance, best match first.
  query.sql += " ORDER BY rank LIMIT ?";
  // The limit is bound as a signed 64-bit integer, so a larger limit is clamped to INT64_MAX
  // rather than turning negative.
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  query.parameters.emplace_back(static_cast<std::int64_t>(limit > max ? max : limit));
  return query;
}

}  // namespace quarn::ltm
