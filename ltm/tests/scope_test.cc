// Scope building and Unicode White_Space trimming.
#include "ltm/src/lib/scope.h"

#include <gtest/gtest.h>

#include <string>

#include "ltm/src/lib/white_space.h"

namespace quarn::ltm {
namespace {

// Each entry is one character, written as its UTF-8 bytes.
TEST(WhiteSpaceTest, TrimsEveryUnicodeSpaceAndNothingElse) {
  const char* spaces[] = {
      " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00A0",
      "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
      "\u3000",
  };
  for (const char* space : spaces) {
    const std::string s(space);
    // Only leading and trailing runs are trimmed. The same character between "a" and "b" is kept.
    EXPECT_EQ(trim_white_space(s + s + "a" + s + "b" + s), "a" + s + "b") << s;
    // A string made only of these characters counts as blank.
    EXPECT_TRUE(is_blank(s + s)) << s;
  }
  // Zero-width space and byte-order mark are not White_Space.
  for (const char* other : {"\u200B", "\uFEFF", "\u180E"}) {
    const std::string s(other);
    // The ASCII spaces around the character are trimmed, but the character itself stays.
    EXPECT_EQ(trim_white_space(" " + s + " "), s) << s;
  }
}

TEST(WhiteSpaceTest, IllFormedBytesAreKept) {
  // A lone continuation byte and a truncated sequence are not spaces.
  EXPECT_EQ(trim_white_space(" \x80 "), "\x80");
  // A full U+3000 is trimmed from the front, while its first two bytes alone at the end are left
  // in place.
  EXPECT_EQ(trim_white_space("\u3000\xE3\x80"), "\xE3\x80");  // cut-off U+3000
  // Trimming an empty string gives an empty string.
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(ScopeTest, FailuresInOrder) {
  struct Case {
    const char* tenant;
    const char* name_space;
    std::optional<std::string_view> agent;
    std::optional<std::string_view> user;
    const char* message;
  };
  // The cases fix the order of the checks: tenant before namespace, and agent before user.
  // std::nullopt means absent and is allowed, while a present part that is blank after trimming is
  // refused.
  const Case cases[] = {
      {"   ", "ns", std::nullopt, std::nullopt, "tenant_id must not be empty"},
      {" ", "\u3000", "", "", "tenant_id must not be empty"},
      {"t", "\u00A0", "", "", "namespace must not be empty"},
      {"t", "n", "", "", "agent_id cannot be empty string"},
      {"t", "n", "\u2028", std::nullopt, "agent_id cannot be empty string"},
      {"t", "n", "a", " ", "user_id cannot be empty string"},
      {"t", "n", std::nullopt, "", "user_id cannot be empty string"},
  };
  for (const Case& c : cases) {
    auto scope = build_scope(c.tenant, c.name_space, c.agent, c.user);
    ASSERT_FALSE(scope.has_value()) << c.message;
    EXPECT_EQ(scope.error().code, ErrorCode::InvalidScope);
    // display() puts the code's bracketed tag in front of the message.
    EXPECT_EQ(scope.error().display(), std::string("[INVALID_SCOPE] ") + c.message);
  }
}

TEST(ScopeTest, PartsAreStoredTrimmed) {
  // Every part is trimmed of Unicode white space before it is stored.
  auto scope = build_scope(" acme\u3000", "\tnotes ", " bot ", "\u00A0u1");
  ASSERT_TRUE(scope.has_value()) << scope.error().display();
  EXPECT_EQ(*scope, (MemoryScope{"acme", "notes", "bot", "u1"}));

  // With only tenant and namespace given, agent and user stay absent.
  auto plain = build_scope("t", "n");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->agent_id.has_value());
  EXPECT_FALSE(plain->user_id.has_value());

  // with_agent and with_user return results, and they trim their argument in the same way.
  auto with_both = with_user(*with_agent(*plain, "a "), " u");
  ASSERT_TRUE(with_both.has_value());
  EXPECT_EQ(*with_both, (MemoryScope{"t", "n", "a", "u"}));
}

}  // namespace
}  // namespace quarn::ltm
