// Selection of recall results: stable score order with NaN last, and MMR with its value rule,
// tie-breaks and NaN handling.
#include "ltm/src/lib/recall_selection.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quarn::ltm {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

RecallResult result(const char* id, float score, std::vector<float> embedding) {
  RecallResult r;
  r.record.id = id;
  r.record.embedding = std::move(embedding);
  r.score = score;
  return r;
}

std::string ids(const std::vector<RecallResult>& results) {
  std::string out;
  for (const RecallResult& r : results) out += r.record.id;
  return out;
}

// Scores with ties and NaNs, in fused order a..g; embeddings vary so that MMR has work to do.
std::vector<RecallResult> mixed() {
  return {result("a", 0.5F, {1, 0, 0}),    result("b", kNaN, {0, 1, 0}),
          result("c", 0.9F, {0, 0, 1}),    result("d", 0.5F, {1, 1, 0}),
          result("e", kNaN, {kNaN, 0, 0}), result("f", 0.7F, {1, 0, 1}),
          result("g", 0.9F, {0, 1, 1})};
}

TEST(RecallSelectionTest, SortIsStableWithNaNLastAndCut) {
  const struct {
    std::uint64_t limit;
    const char* order;
  } cases[] = {{100, "cgfadbe"}, {7, "cgfadbe"}, {3, "cgf"}, {1, "c"}};
  for (const auto& c : cases) {
    std::vector<RecallResult> r = mixed();
    sort_by_score(r, c.limit);
    EXPECT_EQ(ids(r), c.order) << c.limit;
  }
}

TEST(RecallSelectionTest, MmrPrefersTheDissimilarCandidate) {
  // A and B have the same embedding; C is orthogonal to both. After A, B is worth
  // 0.5·0.88 − 0.5·1 and C 0.5·0.6 − 0.5·0, so C comes before B.
  const std::vector<RecallResult> candidates = {
      result("A", 0.9F, {1, 0}), result("B", 0.88F, {1, 0}), result("C", 0.6F, {0, 1})};
  EXPECT_EQ(ids(mmr_select(candidates, 0.5F, 10)), "ACB");
  EXPECT_EQ(ids(mmr_select(candidates, 0.5F, 2)), "AC");
  // λ = 0: the first candidate, then always the one least similar to the picks.
  const std::vector<RecallResult> spread = {
      result("p", 0.1F, {1, 0}), result("q", 0.9F, {1, 0.1F}), result("r", 0.8F, {-1, 0})};
  EXPECT_EQ(ids(mmr_select(spread, 0.0F, 10)), "prq");
}

TEST(RecallSelectionTest, LambdaOneMatchesScoreSort) {
  for (std::uint64_t limit : {1U, 3U, 7U, 20U}) {
    std::vector<RecallResult> sorted = mixed();
    sort_by_score(sorted, limit);
    EXPECT_EQ(ids(mmr_select(mixed(), 1.0F, limit)), ids(sorted)) << limit;
  }
}

TEST(RecallSelectionTest, NaNNeverWinsInMmr) {
  // A NaN score loses to every number; NaNs come last in their fused order.
  EXPECT_EQ(ids(mmr_select(mixed(), 0.5F, 20)).substr(5), "be");
  const std::vector<RecallResult> nan_first = {result("n", kNaN, {1, 0}), result("m", 0.1F, {1, 0})};
  EXPECT_EQ(ids(mmr_select(nan_first, 0.7F, 2)), "mn");
  // A pick whose embedding holds a NaN past the query's length has a numeric score but NaN
  // similarity to everything; that similarity is ignored, so B (worth 0.4) beats C (0.35).
  const std::vector<RecallResult> nan_pick = {result("A", 0.9F, {1, 0, kNaN}),
                                              result("C", 0.7F, {0, 1, 0}),
                                              result("B", 0.8F, {1, 0, 0})};
  EXPECT_EQ(ids(mmr_select(nan_pick, 0.5F, 3)), "ABC");
}

TEST(RecallSelectionTest, MmrSimilarityOfEmbeddings) {
  EXPECT_EQ(mmr_similarity({1, 0}, {1, 0}), 1.0F);
  EXPECT_EQ(mmr_similarity({1, 0}, {0, 1}), 0.0F);
  EXPECT_EQ(mmr_similarity({1, 0}, {-1, 0}), 0.0F);  // negative cosine clamps to 0
  EXPECT_EQ(mmr_similarity({1, 0, 5}, {1, 0}), 1.0F);  // common prefix only
  EXPECT_EQ(mmr_similarity({}, {1, 0}), 0.0F);
}

}  // namespace
}  // namespace quarn::ltm
