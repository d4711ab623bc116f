// Context formatting: the default block, the token budget, placeholder passes and options
// checks.
#include "ltm/src/lib/context_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quarn::ltm {
namespace {

// Sets only the kind, content and score. Every other record field keeps its default, so the
// rendered text depends on these three alone.
RecallResult result(MemoryKind kind, std::string content, float score) {
  RecallResult r;
  r.record.kind = kind;
  r.record.content = std::move(content);
  r.score = score;
  return r;
}

// With no results, only the header line is written. In the lines, each kind prints in lower case
// inside brackets, and the score is rounded to two decimals, so 0.4567 shows as 0.46.
TEST(ContextFormatTest, DefaultBlock) {
  const std::vector<RecallResult> results = {result(MemoryKind::Fact, "Sky is blue", 0.8F),
                                             result(MemoryKind::Preference, "Likes tea", 0.4567F)};
  EXPECT_EQ(render_context(results, ContextOptions{}),
            "### Relevant Agent Memories:\n"
            "- [fact] Sky is blue (score: 0.80)\n"
            "- [preference] Likes tea (score: 0.46)\n");
  EXPECT_EQ(render_context({}, ContextOptions{}), "### Relevant Agent Memories:\n");
}

TEST(ContextFormatTest, TokenEstimate) {
  const struct {
    std::uint64_t bytes, tokens;
  } cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {29, 8}, {40, 10}};
  // The pairs follow bytes / 4 rounded up: 5 bytes give 2 tokens, 29 give 8 (7.25 rounded up), and
  // 0 gives 0.
  for (const auto& c : cases) EXPECT_EQ(estimate_tokens(c.bytes), c.tokens) << c.bytes;
}

// The header is always written and its cost is counted first. Lines are then added in order until
// the first one that does not fit, which ends the list even when later lines are smaller. The
// footer is written last, with no line feed, and only if what is left of the budget covers it.
TEST(ContextFormatTest, BudgetTable) {
  const struct {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::string> footer;
    std::uint64_t max_tokens;
    std::vector<std::string> contents;
    const char* output;
  } cases[] = {
      {"default header (29 bytes, 8 tokens) fills a budget of 8", ContextOptions{}.header,
       std::nullopt, 8, {"abcd"}, "### Relevant Agent Memories:\n"},
      {"one more token admits a 4-byte line", ContextOptions{}.header, std::nullopt, 9,
       {"abcd", "x"}, "### Relevant Agent Memories:\nabcd\n"},
      {"header is written even over budget", "0123456789", std::nullopt, 1, {"a"},
       "0123456789\n"},
      {"4 bytes cost 1 and 5 bytes cost 2", "", std::nullopt, 3, {"abcd", "abcde"},
       "abcd\nabcde\n"},
      {"first line over budget stops the rest", "", std::nullopt, 1, {"abcde", "ab"}, ""},
      {"absent header", std::nullopt, std::nullopt, 2, {"abcde"}, "abcde\n"},
      {"footer that fits, no line feed after", "", "1234", 2, {"abcd"}, "abcd\n1234"},
      {"footer too large is left out", "", "12345", 2, {"abcd"}, "abcd\n"},
      {"footer considered after an early stop", "", "xy", 2, {"abcdefghi"}, "xy"},
      {"empty footer writes nothing", "", "", 5, {"ab"}, "ab\n"},
  };
  for (const auto& c : cases) {
    ContextOptions options;
    // Makes each line exactly its content, so a line costs what its content bytes cost, as the
    // case names state.
    options.template_text = "{content}";
    options.header = c.header;
    options.footer = c.footer;
    options.max_tokens = c.max_tokens;
    std::vector<RecallResult> results;
    // Kind and score never reach the output under this template.
    for (const std::string& content : c.contents) results.push_back(result(MemoryKind::Fact, content, 0.5F));
    EXPECT_EQ(render_context(results, options), c.output) << c.name;
  }
}

// {score} prints four decimals and {score:.2} prints two. Names not matched exactly, such as
// {Kind}, {other} or {score:.3}, are left as they are, and a NaN score prints as NaN.
TEST(ContextFormatTest, PlaceholderPasses) {
  const struct {
    const char* template_text;
    const char* content;
    float score;
    const char* line;
  } cases[] = {
      {"{score}", "c", 0.5F, "0.5000"},
      {"{score:.2}|{score}", "c", 0.4567F, "0.46|0.4567"},
      {"{content}/{content}", "ab", 0.5F, "ab/ab"},
      // Later passes see the content: {score} inside it is replaced, {kind} is not.
      {"{content}", "was {score} and {score:.2}", 0.25F, "was 0.2500 and 0.25"},
      {"{content}", "{kind}", 0.25F, "{kind}"},
      {"{kind} {other} {score:.3} {Kind}", "c", 0.25F, "instruction {other} {score:.3} {Kind}"},
      {"{score:.2}", "c", std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    // Every case uses the Instruction kind, which {kind} renders as instruction.
    EXPECT_EQ(render_context_line(c.template_text, result(MemoryKind::Instruction, c.content, c.score)),
              c.line)
        << c.template_text;
  }
}

// Zero is rejected as INVALID_INPUT, while one, the smallest budget, passes.
TEST(ContextFormatTest, ZeroBudgetIsRejected) {
  ContextOptions options;
  options.max_tokens = 0;
  const Result<void> checked = check_context_options(options);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().display(),
            "[INVALID_INPUT] Invalid input parameter: max_tokens must be greater than 0");
  options.max_tokens = 1;
  EXPECT_TRUE(check_context_options(options).has_value());
}

}  // namespace
}  // namespace quarn::ltm
