// Rank fusion arithmetic and order, default_v1_scoring component by component, and the
// reasons of an explanation.
#include "ltm/src/lib/rank_fusion.h"
#include "ltm/src/lib/recall_scoring.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quarn::ltm {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Same instant passed as now to score_record, so records created at kNow have zero age.
constexpr std::int64_t kNow = 1'700'000'000'000;
// One week in milliseconds, 7 · 24 · 3600 · 1000; a record this old is expected to get recency
// 0.36787944, which is e^-1 in float.
constexpr std::int64_t kWeek = 604'800'000;

// Expected fusion term for a 1-based rank with constant 60: rank 1 gives 1/61, rank 3 gives 1/63.
float term(int rank) { return 1.0F / (static_cast<float>(rank) + 60.0F); }

TEST(RankFusionTest, ScoresOrderAndListMembership) {
  const std::vector<std::string> vec = {"a", "b", "c"};
  const std::vector<std::string> text = {"c", "d"};
  const std::vector<FusedCandidate> fused = fuse_ranks(vec, text);
  // c: 1/63 + 1/61 leads; a: 1/61; b and d tie at 1/62 and keep first appearance (b first).
  ASSERT_EQ(fused.size(), 4U);
  const struct {
    const char* id;
    float score;
    bool in_vec;
    bool in_text;
  } expected[] = {
      {"c", term(3) + term(1), true, true},
      {"a", term(1), true, false},
      {"b", term(2), true, false},
      {"d", term(2), false, true},
  };
  // Checks order, exact float score and both membership flags position by position; exact equality
  // needs the fusion to form bit-identical sums.
  for (std::size_t i = 0; i < fused.size(); ++i) {
    EXPECT_EQ(fused[i].id, expected[i].id) << i;
    EXPECT_EQ(fused[i].fused_score, expected[i].score) << i;
    EXPECT_EQ(fused[i].in_vector_list, expected[i].in_vec) << i;
    EXPECT_EQ(fused[i].in_text_list, expected[i].in_text) << i;
  }
}

TEST(RankFusionTest, FirstInBothListsGetsTwoFirstRankTerms) {
  const std::vector<std::string> vec = {"x", "y"};
  const std::vector<std::string> text = {"x"};
  const std::vector<FusedCandidate> fused = fuse_ranks(vec, text);
  ASSERT_EQ(fused.size(), 2U);
  EXPECT_EQ(fused[0].id, "x");
  // x is first in both lists, so it collects the rank-1 term twice, 2/61, ahead of y with a single
  // rank-2 term.
  EXPECT_EQ(fused[0].fused_score, 1.0F / 61.0F + 1.0F / 61.0F);
  EXPECT_TRUE(fused.front().in_vector_list && fused.front().in_text_list);
  EXPECT_TRUE(fuse_ranks({}, {}).empty());
}

// Builds a record with only the fields scoring reads here; access_count defaults to 0, leaving the
// access component 0 unless set.
MemoryRecord record_with(std::vector<float> embedding, float importance,
                         std::int64_t created_at_ms, std::uint64_t access_count = 0) {
  MemoryRecord r;
  r.embedding = std::move(embedding);
  r.importance = importance;
  r.created_at_ms = created_at_ms;
  r.access_count = access_count;
  return r;
}

// Similarity is the cosine mapped by (cos + 1) / 2: identical and scaled vectors give 1, opposite
// 0, orthogonal 0.5; an empty or all-zero record vector gives 0.5, as if the cosine were 0.
TEST(RecallScoringTest, SimilarityMapsCosineOntoUnitRange) {
  const std::vector<float> q = {0.3F, -1.2F, 2.5F};
  const struct {
    const char* name;
    std::vector<float> embedding;
    float similarity;
  } cases[] = {
      {"identical", {0.3F, -1.2F, 2.5F}, 1.0F},
      {"scaled", {0.6F, -2.4F, 5.0F}, 1.0F},
      {"opposite", {-0.3F, 1.2F, -2.5F}, 0.0F},
      {"orthogonal", {1.2F, 0.3F, 0.0F}, 0.5F},
      {"shorter record: common prefix only", {0.3F, -1.2F}, 1.0F},
      {"empty record", {}, 0.5F},
      {"zero vector", {0.0F, 0.0F, 0.0F}, 0.5F},
  };
  for (const auto& c : cases) {
    const ScoreParts p = score_record(q, record_with(c.embedding, 0.5F, kNow), kNow);
    EXPECT_NEAR(p.similarity, c.similarity, 1e-6F) << c.name;
  }
  // Exact for unit axes: similarity 1, 0 and 0.5 with no rounding at all.
  const std::vector<float> x = {1.0F, 0.0F};
  EXPECT_EQ(score_record(x, record_with({1.0F, 0.0F}, 0.5F, kNow), kNow).similarity, 1.0F);
  EXPECT_EQ(score_record(x, record_with({-1.0F, 0.0F}, 0.5F, kNow), kNow).similarity, 0.0F);
  EXPECT_EQ(score_record(x, record_with({0.0F, 1.0F}, 0.5F, kNow), kNow).similarity, 0.5F);
}

TEST(RecallScoringTest, ComponentsAndExactScore) {
  const std::vector<float> q = {1.0F, 0.0F};
  // Best possible record: every step rounds in f32, the sum lands one ulp above 0.95f.
  const ScoreParts best = score_record(q, record_with({1.0F, 0.0F}, 1.0F, kNow), kNow);
  EXPECT_EQ(best.score, 0.95000005F);
  // Comparing bit patterns makes the one-ulp claim exact: the score's bits are 0.95f's bits plus
  // one.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(best.score), std::bit_cast<std::uint32_t>(0.95F) + 1);
  EXPECT_EQ(best.recency, 1.0F);
  EXPECT_EQ(best.access, 0.0F);

  // Each row varies one input: recency clamps to 1 for future creation and reaches 0 for the
  // oldest time, importance clamps into [0, 1], and access is 0.5 at 5 accesses and saturates at
  // 1.
  const struct {
    const char* name;
    MemoryRecord record;
    float importance, recency, access;
  } cases[] = {
      {"seven days old", record_with(q, 0.25F, kNow - kWeek), 0.25F, 0.36787944F, 0.0F},
      {"created in the future", record_with(q, 0.25F, kNow + kWeek), 0.25F, 1.0F, 0.0F},
      {"oldest possible time", record_with(q, 0.25F, INT64_MIN), 0.25F, 0.0F, 0.0F},
      {"importance above 1 clamps", record_with(q, 1.5F, kNow), 1.0F, 1.0F, 0.0F},
      {"importance below 0 clamps", record_with(q, -0.5F, kNow), 0.0F, 1.0F, 0.0F},
      {"five accesses", record_with(q, 0.5F, kNow, 5), 0.5F, 1.0F, 0.5F},
      {"access saturates at 10", record_with(q, 0.5F, kNow, 1000), 0.5F, 1.0F, 1.0F},
  };
  for (const auto& c : cases) {
    const ScoreParts p = score_record(q, c.record, kNow);
    EXPECT_EQ(p.importance, c.importance) << c.name;
    EXPECT_EQ(p.recency, c.recency) << c.name;
    EXPECT_EQ(p.access, c.access) << c.name;
    // Score is 0.15 importance + 0.7 similarity + 0.1 recency + 0.05 access in this grouping;
    // float addition is not associative, so exact equality needs the same order.
    EXPECT_EQ(p.score, ((p.importance * 0.15F + p.similarity * 0.7F) + p.recency * 0.1F) +
                           p.access * 0.05F)
        << c.name;
  }
}

// A NaN in the query embedding, the record embedding or importance is expected to carry through to
// the score rather than be clamped away.
TEST(RecallScoringTest, NaNEmbeddingOrImportanceGivesNaNScore) {
  const std::vector<float> q = {1.0F, 0.0F};
  EXPECT_TRUE(std::isnan(score_record(q, record_with({kNaN, 0.0F}, 0.5F, kNow), kNow).score));
  EXPECT_TRUE(std::isnan(score_record(q, record_with({1.0F, 0.0F}, kNaN, kNow), kNow).score));
  const std::vector<float> nan_query = {kNaN, 1.0F};
  EXPECT_TRUE(std::isnan(score_record(nan_query, record_with(q, 0.5F, kNow), kNow).score));
}

TEST(RecallScoringTest, ExplanationReasonsFollowListMembership) {
  // Distinct values in the order score, similarity, importance, recency, access let each
  // explanation field be matched to its own source.
  const ScoreParts p{0.9F, 0.8F, 0.7F, 0.6F, 0.5F};
  const struct {
    bool in_vec, in_text;
    std::vector<std::string> reasons;
  } cases[] = {
      {true, false, {"default_v1_scoring"}},
      {false, true, {"default_v1_scoring", "fts5_lexical_candidate"}},
      {true, true, {"default_v1_scoring", "fts5_lexical_candidate", "reciprocal_rank_fusion"}},
  };
  // In every row default_v1_scoring comes first, the lexical reason follows once the text list
  // held the candidate, and the fusion reason appears only when both lists held it.
  for (const auto& c : cases) {
    const Explanation e = explain(p, c.in_vec, c.in_text);
    EXPECT_EQ(e.reasons, c.reasons);
    EXPECT_EQ(e.score, 0.9F);
    EXPECT_EQ(e.similarity, 0.8F);
    EXPECT_EQ(e.importance, 0.7F);
    EXPECT_EQ(e.recency, 0.6F);
    EXPECT_EQ(e.access, 0.5F);
  }
}

}  // namespace
}  // namespace quarn::ltm
