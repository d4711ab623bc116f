// Configuration checks and the remember, update and recall input checks, with their order.
#include "ltm/src/lib/input_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ltm/src/lib/memory_config.h"

namespace quarn::ltm {
namespace {

// A NaN that fails the last check, used in rows that expect an earlier error: if that earlier
// error is still the one reported, the earlier check runs first.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Maps success to "ok" and failure to its display text, so each table needs only one string column
// for the expected result.
std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().display(); }

TEST(MemoryConfigTest, ChecksInOrder) {
  struct Case {
    std::optional<std::uint64_t> dims;
    std::optional<std::string> model;
    const char* display;
  };
  // Each row supplies only what is needed to reach the check it targets: no dimensions, then zero
  // dimensions, then no model, then a model made only of an ASCII space and U+3000. The last row
  // shows that blankness is judged over Unicode whitespace, not just ASCII.
  const Case cases[] = {
      {std::nullopt, std::nullopt,
       "[INVALID_INPUT] Invalid input parameter: MemoryConfig: embedding dimensions must be "
       "specified"},
      {0, std::nullopt,
       "[INVALID_INPUT] Invalid input parameter: MemoryConfig: dimensions must be greater "
       "than 0"},
      {3, std::nullopt,
       "[INVALID_INPUT] Invalid input parameter: MemoryConfig: embedding_model must be "
       "specified"},
      {3, " \u3000",
       "[INVALID_INPUT] Invalid input parameter: MemoryConfig: embedding_model cannot be "
       "empty"},
  };
  for (const Case& c : cases) {
    auto config = MemoryConfig::build("/tmp/x", c.dims, c.model);
    ASSERT_FALSE(config.has_value()) << c.display;
    EXPECT_EQ(config.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(config.error().display(), c.display);
  }
}

// The model passes the blank check but is stored with its surrounding spaces. A recall limit of 0
// is accepted. When no limit is set, build fills in 100, as the second builder shows.
TEST(MemoryConfigTest, ModelKeptUntrimmedAndLimitFree) {
  auto config =
      MemoryConfigBuilder("/tmp/x").dimensions(4).embedding_model(" m ").max_recall_limit(0).build();
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->embedding_model, " m ");
  EXPECT_EQ(config->dimensions, 4U);
  EXPECT_EQ(config->max_recall_limit, 0U);
  EXPECT_EQ(MemoryConfigBuilder("/tmp/x").dimensions(1).embedding_model("m").build()->max_recall_limit,
            100U);
}

// kTwo matches the expected dimension of 2 that every check below receives. kThree produces the
// "expected 2, got 3" mismatch.
const std::vector<float> kTwo = {0.1F, 0.2F};
const std::vector<float> kThree = {0.1F, 0.2F, 0.3F};
constexpr const char* kBadImportance =
    "[INVALID_INPUT] Invalid input parameter: importance must be between 0.0 and 1.0";
constexpr const char* kMismatch =
    "[DIMENSION_MISMATCH] Dimension mismatch: expected 2, got 3";

TEST(InputChecksTest, Remember) {
  struct Case {
    const char* content;
    const std::vector<float>* embedding;
    float importance;
    const char* outcome;
  };
  // The first two rows show both importance bounds are inclusive. Rows 3 and 4 fail several checks
  // at once, and the reported error fixes the order: content, then dimensions, then importance.
  // NaN, values just outside the range and infinity are all rejected.
  const Case cases[] = {
      {"hi", &kTwo, 0.0F, "ok"},
      {"hi", &kTwo, 1.0F, "ok"},
      {" \u3000", &kThree, kNaN, "[INVALID_INPUT] Invalid input parameter: content cannot be empty"},
      {"hi", &kThree, kNaN, kMismatch},
      {"hi", &kTwo, kNaN, kBadImportance},
      {"hi", &kTwo, -0.0001F, kBadImportance},
      {"hi", &kTwo, 1.0001F, kBadImportance},
      {"hi", &kTwo, std::numeric_limits<float>::infinity(), kBadImportance},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_remember(c.content, *c.embedding, c.importance, 2)), c.outcome)
        << c.content << " " << c.importance;
  }
}

TEST(InputChecksTest, Update) {
  using Span = std::span<const float>;
  struct Case {
    const char* id;
    std::optional<std::string_view> content;
    std::optional<Span> embedding;
    std::optional<float> importance;
    const char* outcome;
  };
  // Absent content, embedding or importance are not checked: only the id is required. The id row
  // uses U+00A0, so a no-break space counts as blank. Its empty content, wrong embedding and NaN
  // show the id is checked first. The other rows keep the order content, dimensions, importance.
  const Case cases[] = {
      {"x", std::nullopt, std::nullopt, std::nullopt, "ok"},
      {"x", "c", Span(kTwo), 1.0F, "ok"},
      {"\u00A0", "", Span(kThree), kNaN,
       "[INVALID_INPUT] Invalid input parameter: id cannot be empty"},
      {"x", " ", Span(kThree), kNaN,
       "[INVALID_INPUT] Invalid input parameter: content cannot be empty"},
      {"x", std::nullopt, Span(kThree), kNaN, kMismatch},
      {"x", std::nullopt, std::nullopt, kNaN, kBadImportance},
      {"x", std::nullopt, std::nullopt, 2.0F, kBadImportance},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_update(c.id, c.content, c.embedding, c.importance, 2)), c.outcome)
        << c.id;
  }
}

TEST(InputChecksTest, Recall) {
  struct Case {
    std::uint64_t limit;
    const std::vector<float>* query;
    std::optional<float> mmr_lambda;
    const char* outcome;
  };
  // A limit of 1 and an absent mmr_lambda pass, and the lambda bounds 0.0 and 1.0 are inclusive.
  // The limit-0 row also has a wrong query length and a NaN lambda, so the limit is checked before
  // dimensions, and dimensions before the lambda.
  const Case cases[] = {
      {1, &kTwo, std::nullopt, "ok"},
      {5, &kTwo, 0.0F, "ok"},
      {5, &kTwo, 1.0F, "ok"},
      {0, &kThree, kNaN, "[INVALID_INPUT] Invalid input parameter: limit must be greater than 0"},
      {5, &kThree, kNaN, kMismatch},
      {5, &kTwo, kNaN,
       "[INVALID_INPUT] Invalid input parameter: mmr_lambda must be between 0.0 and 1.0"},
      {5, &kTwo, 1.5F,
       "[INVALID_INPUT] Invalid input parameter: mmr_lambda must be between 0.0 and 1.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_recall(c.limit, *c.query, c.mmr_lambda, 2)), c.outcome) << c.limit;
  }
}

}  // namespace
}  // namespace quarn::ltm
