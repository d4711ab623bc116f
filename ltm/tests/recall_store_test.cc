// MemoryStore::recall and format_context end to end: validation before any read, fused
// candidate lists and their reasons, confinement of the vector candidates to the query's
// tenant and namespace (also after a reopen), agent and user narrowing, filters applied to
// full-text candidates, the per-list cap, MMR, and the context block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <filesystem>
#include <string>
#include <vector>

#include "ltm/src/lib/memory_store.h"
#include "ltm/tests/store_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::display;
using test_support::open_store;
using test_support::random_vector;
using test_support::remember_request;
using test_support::scope_of;

// Store dimension; the mismatch row expects 32 in its message, and every embedding written here
// has this length.
constexpr std::size_t kDims = 32;

// Fixture over a store of kDims dimensions; the base supplies store_, root(), store_dir() and a
// remember that takes a full request.
class RecallStoreTest : public test_support::StoreFixture<kDims> {
 protected:
  using StoreFixture::remember;
  // Declaring this overload would hide the base remember, hence the using declaration above; it
  // returns the new memory's id, which forget later takes.
  std::string remember(const MemoryScope& scope, const std::string& content,
                       std::vector<float> embedding, MetadataMap metadata = {}) {
    return remember(remember_request(scope, content, std::move(embedding), std::move(metadata)));
  }

  // Query with only scope, embedding and limit set; text, filters, MMR and explanations keep their
  // defaults.
  static RecallQuery query_for(const MemoryScope& scope, std::vector<float> embedding,
                               std::uint64_t limit) {
    RecallQuery q;
    q.scope = scope;
    q.query_embedding = std::move(embedding);
    q.limit = limit;
    return q;
  }

  static std::vector<std::string> contents(const std::vector<RecallResult>& results) {
    std::vector<std::string> out;
    for (const RecallResult& r : results) out.push_back(r.record.content);
    return out;
  }
};

// Each row also carries later invalid fields, so it shows which check wins: a zero limit before a
// 3-dimension embedding, a dimension mismatch before an mmr_lambda of 2.0, and format_context
// reports the same errors as recall.
TEST_F(RecallStoreTest, ChecksComeFirstInOrder) {
  const MemoryScope scope = scope_of("t", "ns");
  const struct {
    std::uint64_t limit;
    std::size_t dims;
    std::optional<float> mmr;
    const char* display;
  } cases[] = {
      {0, 3, 2.0F, "[INVALID_INPUT] Invalid input parameter: limit must be greater than 0"},
      {1, 3, 2.0F, "[DIMENSION_MISMATCH] Dimension mismatch: expected 32, got 3"},
      {1, kDims, 1.5F, "[INVALID_INPUT] Invalid input parameter: mmr_lambda must be between 0.0 and 1.0"},
  };
  for (const auto& c : cases) {
    RecallQuery q = query_for(scope, std::vector<float>(c.dims, 1.0F), c.limit);
    q.mmr_lambda = c.mmr;
    EXPECT_EQ(display(store_->recall(q)), c.display);
    EXPECT_EQ(display(store_->format_context(q, ContextOptions{})), c.display);
  }
  // A zero budget is reported before the query is even looked at.
  ContextOptions none;
  none.max_tokens = 0;
  EXPECT_EQ(display(store_->format_context(query_for(scope, {}, 0), none)),
            "[INVALID_INPUT] Invalid input parameter: max_tokens must be greater than 0");
}

TEST_F(RecallStoreTest, FusedListsGiveTheirReasons) {
  const MemoryScope scope = scope_of("t", "ns");
  // Ten memories; the query embedding is memory 0's, and its text matches memory 0 and
  // memory 9, which is far from the query in vector space.
  std::vector<std::vector<float>> vectors;
  for (int i = 0; i < 10; ++i) {
    vectors.push_back(random_vector(100 + i, kDims));
    remember(scope, i == 0 || i == 9 ? "the zebra crossing " + std::to_string(i) : "memory " + std::to_string(i),
             vectors.back());
  }
  // The query embedding equals memory 0's, so it ranks first; with no query_text only the vector
  // list contributes and each result explains itself with the scoring reason alone.
  RecallQuery q = query_for(scope, vectors[0], 10);
  q.include_explanations = true;
  auto plain = store_->recall(q);
  ASSERT_TRUE(plain.has_value()) << display(plain);
  ASSERT_EQ(plain->size(), 10U);
  EXPECT_EQ(plain->front().record.content, "the zebra crossing 0");
  for (const RecallResult& r : *plain) {
    ASSERT_TRUE(r.explanation.has_value());
    EXPECT_EQ(r.explanation->reasons, std::vector<std::string>{"default_v1_scoring"});
    EXPECT_EQ(r.explanation->score, r.score);
  }

  q.query_text = "zebra";
  q.limit = 1;  // k = 3: memory 9 comes only through the text list
  q.mmr_lambda = 1.0F;
  auto fused = store_->recall(q);
  ASSERT_TRUE(fused.has_value()) << display(fused);
  ASSERT_EQ(fused->size(), 1U);
  EXPECT_EQ(fused->front().explanation->reasons,
            (std::vector<std::string>{"default_v1_scoring", "fts5_lexical_candidate",
                                      "reciprocal_rank_fusion"}));
  q.query_embedding = random_vector(999, kDims);  // memory 9 is now found by text alone
  q.limit = 10;
  q.mmr_lambda.reset();
  auto text_only = store_->recall(q);
  ASSERT_TRUE(text_only.has_value());
  // Memory 9 is found by content since its rank under a random query is not known.
  const auto nine = std::find_if(text_only->begin(), text_only->end(), [](const RecallResult& r) {
    return r.record.content == "the zebra crossing 9";
  });
  ASSERT_NE(nine, text_only->end());
  // Guards the index so a reasons list shorter than two fails the comparison instead of reading
  // past the end.
  EXPECT_EQ(nine->explanation->reasons.size() >= 2 ? nine->explanation->reasons[1] : "",
            "fts5_lexical_candidate");
  // A fresh query leaves include_explanations off, so results carry no explanation.
  EXPECT_FALSE(store_->recall(query_for(scope, vectors[0], 1))->front().explanation.has_value());
}

// The crowd would fill any candidate list drawn from the whole index, so matching a store holding
// only A's five memories shows vector candidates come from the query's tenant and namespace alone.
TEST_F(RecallStoreTest, OtherScopesNeverTakeVectorPlaces) {
  const MemoryScope a = scope_of("tenant-a", "ns");
  const std::vector<float> query = random_vector(1, kDims);
  std::vector<RememberRequest> crowd;
  // 1,000 memories of tenant B and 300 of tenant A's other namespace, all far closer to the
  // query than anything of A's.
  for (int i = 0; i < 1300; ++i) {
    RememberRequest r = remember_request(
        i < 1000 ? scope_of("tenant-b", "ns") : scope_of("tenant-a", "other"),
        "crowd " + std::to_string(i), query);
    const std::vector<float> noise = random_vector(5000 + i, kDims);
    // Each crowd vector is the query plus a small perturbation, keeping it far nearer the query
    // than A's random vectors without being identical.
    for (std::size_t d = 0; d < kDims; ++d) r.embedding[d] += 0.01F * noise[d];
    crowd.push_back(std::move(r));
  }
  ASSERT_TRUE(store_->remember_batch(std::move(crowd)).has_value());
  std::vector<std::vector<float>> mine;
  for (int i = 0; i < 5; ++i) {
    mine.push_back(random_vector(10 + i, kDims));
    remember(a, "mine " + std::to_string(i), mine.back());
  }

  // The same five memories in a store of their own give the reference order.
  auto alone = open_store(root() / "alone", kDims);
  ASSERT_NE(alone, nullptr);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(alone->remember(remember_request(a, "mine " + std::to_string(i), mine[i]))
                    .has_value());
  }
  auto expected = alone->recall(query_for(a, query, 5));
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(expected->size(), 5U);

  auto crowded = store_->recall(query_for(a, query, 5));
  ASSERT_TRUE(crowded.has_value()) << display(crowded);
  EXPECT_EQ(contents(*crowded), contents(*expected));

  // Scopes are rebuilt from the records at every open.
  store_.reset();
  // Reopens the same directory after the old store is released, and the order must match again.
  store_ = open_store(store_dir(), kDims);
  auto reopened = store_->recall(query_for(a, query, 5));
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(contents(*reopened), contents(*expected));
  // And B still finds its own crowd.
  auto b = store_->recall(query_for(scope_of("tenant-b", "ns"), query, 3));
  ASSERT_EQ(b->size(), 3U);
  // rfind at position 0 tests that the top content starts with crowd.
  EXPECT_EQ(b->front().record.content.rfind("crowd ", 0), 0U);
}

TEST_F(RecallStoreTest, AgentAndUserNarrowWhenGiven) {
  const std::vector<float> v = random_vector(7, kDims);
  // All four share one vector, so only scope decides which are found.
  remember(MemoryScope{"t", "ns", "agent-1", "user-1"}, "a1 u1", v);
  remember(MemoryScope{"t", "ns", "agent-1", std::nullopt}, "a1", v);
  remember(MemoryScope{"t", "ns", "agent-2", "user-1"}, "a2 u1", v);
  remember(MemoryScope{"t", "ns", std::nullopt, std::nullopt}, "none", v);
  const struct {
    std::optional<std::string> agent, user;
    std::vector<std::string> found;
  } cases[] = {
      {std::nullopt, std::nullopt, {"a1", "a1 u1", "a2 u1", "none"}},
      {"agent-1", std::nullopt, {"a1", "a1 u1"}},
      {std::nullopt, "user-1", {"a1 u1", "a2 u1"}},
      {"agent-1", "user-1", {"a1 u1"}},
      {"agent-3", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // An unset agent or user admits any value or none, as the first row shows; a set one must
    // match exactly, so the memory with no agent drops out under agent-1.
    RecallQuery q = query_for(MemoryScope{"t", "ns", c.agent, c.user}, v, 10);
    auto results = store_->recall(q);
    ASSERT_TRUE(results.has_value());
    std::vector<std::string> found = contents(*results);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found) << c.agent.value_or("-") << " " << c.user.value_or("-");
    ContextOptions options;
    // With this template and an empty header each result is one line, so the newline count must
    // equal the results found, zero for agent-3.
    options.template_text = "{content}";
    options.header = "";
    auto block = store_->format_context(q, options);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(std::count(block->begin(), block->end(), '\n'), static_cast<long>(c.found.size()));
  }
}

TEST_F(RecallStoreTest, FiltersApplyToFullTextCandidatesAndForgottenOnesVanish) {
  const MemoryScope scope = scope_of("t", "ns");
  const std::vector<float> v = random_vector(3, kDims);
  // All three hold the word ratio and the same vector, so each is both a text and a vector
  // candidate; only the metadata type and forgetting tell them apart.
  remember(scope, "ratio as float", v, {{"ratio", 1.0}});
  remember(scope, "ratio as integer", v, {{"ratio", std::int64_t{1}}});
  const std::string gone = remember(scope, "ratio forgotten", v, {{"ratio", std::int64_t{1}}});
  ASSERT_TRUE(store_->forget(scope, gone).has_value());

  RecallQuery q = query_for(scope, v, 10);
  q.query_text = "ratio";
  q.filter_metadata = {{"ratio", std::int64_t{1}}};  // SQL would match 1.0 too; recall does not
  auto results = store_->recall(q);
  ASSERT_TRUE(results.has_value()) << display(results);
  // The float 1.0 record fails the integer filter and the forgotten one appears in neither
  // candidate list.
  EXPECT_EQ(contents(*results), std::vector<std::string>{"ratio as integer"});

  q.filter_metadata.clear();
  q.created_after_ms = results->front().record.created_at_ms + 60'000;  // nothing that new
  EXPECT_TRUE(store_->recall(q)->empty());
}

TEST_F(RecallStoreTest, CandidateListsAreCappedByMaxRecallLimit) {
  // Separate store with max_recall_limit 1, built through the config builder apart from the
  // fixture's store.
  auto config = MemoryConfigBuilder(root() / "capped").dimensions(kDims).embedding_model("m")
                    .max_recall_limit(1).build();
  ASSERT_TRUE(config.has_value());
  auto capped = MemoryStore::open(*config);
  ASSERT_TRUE(capped.has_value());
  const MemoryScope scope = scope_of("t", "ns");
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE((*capped)->remember(remember_request(scope, "m" + std::to_string(i),
                                                     random_vector(i, kDims)))
                    .has_value());
  }
  // k = 3 · min(5, 1): three candidates, so three results although five were asked for.
  auto results = (*capped)->recall(query_for(scope, random_vector(0, kDims), 5));
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->size(), 3U);
  // The query uses seed 0, the same as m0's embedding, so m0 is the nearest candidate and ranks
  // first.
  EXPECT_EQ(results->front().record.content, "m0");
}

TEST_F(RecallStoreTest, MmrWeightOneMatchesPlainOrderAndContextBlock) {
  const MemoryScope scope = scope_of("t", "ns");
  for (int i = 0; i < 8; ++i) remember(scope, "note " + std::to_string(i), random_vector(40 + i, kDims));
  const std::vector<float> q = random_vector(40, kDims);
  auto plain = store_->recall(query_for(scope, q, 6));
  RecallQuery with_mmr = query_for(scope, q, 6);
  // mmr_lambda 1 weighs only relevance, so the order must equal the plain score order.
  with_mmr.mmr_lambda = 1.0F;
  auto mmr = store_->recall(with_mmr);
  ASSERT_TRUE(plain.has_value() && mmr.has_value());
  EXPECT_EQ(contents(*mmr), contents(*plain));

  auto block = store_->format_context(query_for(scope, q, 1), ContextOptions{});
  ASSERT_TRUE(block.has_value());
  // Default options give this header, then a dash, the [fact] tag, the content and the score to
  // two decimals, each line ending in a newline.
  EXPECT_EQ(*block, "### Relevant Agent Memories:\n- [fact] note 0 (score: " +
                        format_score(plain->front().score, 2) + ")\n");
  // Note 0's vector equals the query: 0.7 for similarity 1, 0.075 for importance 0.5 and close to
  // 0.1 for a fresh memory's recency give about 0.875, printed as 0.88.
  EXPECT_EQ(format_score(plain->front().score, 2), "0.88");  // similarity 1, importance 0.5
}

TEST_F(RecallStoreTest, NaNScoresComeLastAndNaNQueriesDoNotFail) {
  const MemoryScope scope = scope_of("t", "ns");
  // A NaN at index 3 gives this memory a NaN score, which must sort last under plain order and
  // under MMR with lambda 0.5 and 0.
  std::vector<float> broken = random_vector(60, kDims);
  broken[3] = std::numeric_limits<float>::quiet_NaN();
  remember(scope, "broken", broken);
  for (int i = 0; i < 3; ++i) remember(scope, "fine " + std::to_string(i), random_vector(61 + i, kDims));
  for (std::optional<float> mmr : {std::optional<float>{}, std::optional<float>{0.5F}, std::optional<float>{0.0F}}) {
    RecallQuery q = query_for(scope, broken, 4);  // nearest to the broken one, if anything
    // Zeroing index 3 keeps the query finite, so only the stored embedding carries the NaN.
    q.query_embedding[3] = 0.0F;
    q.mmr_lambda = mmr;
    auto results = store_->recall(q);
    ASSERT_TRUE(results.has_value()) << display(results);
    ASSERT_EQ(results->size(), 4U);
    EXPECT_EQ(results->back().record.content, "broken") << mmr.value_or(-1);
    EXPECT_TRUE(std::isnan(results->back().score));
  }
  // An all-NaN query embedding still returns results through the text list, each scored NaN,
  // instead of an error.
  RecallQuery nan_query = query_for(scope, std::vector<float>(kDims, std::numeric_limits<float>::quiet_NaN()), 4);
  nan_query.query_text = "fine";
  auto results = store_->recall(nan_query);
  ASSERT_TRUE(results.has_value()) << display(results);
  for (const RecallResult& r : *results) EXPECT_TRUE(std::isnan(r.score));
}

}  // namespace
}  // namespace quarn::ltm
