// Repository reads: record round trips, lenient and strict row decoding, full-text candidates
// with their filters, counts and backups, on real database files.
#include <gtest/gtest.h>

#include <limits>

#include "ltm/src/repository/memory_repository.h"
#include "ltm/tests/repository_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::make_record;
using test_support::RawDb;

class RepositoryReadsTest : public test_support::RepositoryFixture {
 protected:
  // Inserts with no operation id at time 1. The ASSERT only ends this helper, so callers wrap it
  // in ASSERT_NO_FATAL_FAILURE to stop the test.
  void insert(const MemoryRecord& r) {
    auto result = repo_->insert_memory(r, std::nullopt, 1);
    ASSERT_TRUE(result.has_value()) << result.error().display();
  }

  // Leaves "r1" the only record, then rewrites its row with `assignment` ("column = value")
  // behind the repository's back, as damage or another writer would.
  void only_r1_rewritten(const std::string& assignment) {
    // The delete goes through the raw connection, so the insert that follows cannot collide with
    // an "r1" left by an earlier case of the same loop.
    raw_->exec("DELETE FROM memories");
    insert(make_record("r1"));
    ASSERT_EQ(raw_->exec("UPDATE memories SET " + assignment), "");
  }

  // Defaults search kScope with no filter and a limit of 10; callers override only what a case
  // needs.
  std::vector<std::string> lexical(std::string_view text, const LexicalFilter& filter = {},
                                   std::uint64_t limit = 10, const MemoryScope& scope = kScope) {
    auto ids = repo_->lexical_candidates(scope, text, filter, limit);
    EXPECT_TRUE(ids.has_value()) << ids.error().display();
    // On failure a lone "<error>" id stands in, so the caller's comparison fails visibly instead
    // of matching an expected empty list.
    return ids ? *ids : std::vector<std::string>{"<error>"};
  }

  static inline const MemoryScope kScope{"t1", "n1", std::nullopt, std::nullopt};
};

// Covers edge values that must survive storage: accented and emoji content, -0.0F, float max, a
// subnormal 1e-40F, a negative access time, uint64 max, and metadata of every kind, including a
// uint64 above int64's range and nested raw JSON.
TEST_F(RepositoryReadsTest, RecordRoundTripsWithEveryField) {
  MemoryRecord r = make_record("r1", "naïve café ☕");
  r.scope.agent_id = "bot";
  r.scope.user_id = "u";
  r.kind = MemoryKind::Instruction;
  r.embedding = {0.1F, -0.0F, std::numeric_limits<float>::max(), 1e-40F};
  r.embedding_dims = 4;
  r.importance = 0.3F;
  r.last_accessed_at_ms = -7;
  r.access_count = std::numeric_limits<std::uint64_t>::max();
  r.expires_at_ms = 123;
  r.status = MemoryStatus::Expired;
  r.revision = 9;
  r.metadata = {{"i", std::int64_t{1}},       {"f", 1.0},
                {"b", true},                  {"s", std::string("x")},
                {"u", std::uint64_t{1} << 63}, {"n", RawJson{"[1,{\"a\":null}]"}}};
  r.source = {{"origin", std::string("chat")}};
  insert(r);

  // The scoped read and the read by id must each rebuild a record equal to the one inserted.
  auto scoped = repo_->get_memory(kScope, "r1");
  ASSERT_TRUE(scoped.has_value()) << scoped.error().display();
  ASSERT_TRUE(scoped->has_value());
  EXPECT_EQ(**scoped, r);
  auto by_id = repo_->get_memory_by_id("r1");
  ASSERT_TRUE(by_id.has_value() && by_id->has_value());
  EXPECT_EQ(**by_id, r);
}

// Tombstoning keeps the row, so a scoped get still returns it with status Deleted. A different
// namespace or tenant, or an unknown id, gives an empty optional rather than an error.
TEST_F(RepositoryReadsTest, GetHonoursScopeButNotStatus) {
  insert(make_record("r1"));
  ASSERT_TRUE(repo_->tombstone_memory(kScope, "r1", std::nullopt, 5).has_value());
  auto tombstone = repo_->get_memory(kScope, "r1");
  ASSERT_TRUE(tombstone.has_value() && tombstone->has_value());
  EXPECT_EQ((*tombstone)->status, MemoryStatus::Deleted);

  const MemoryScope other_ns{"t1", "n2", std::nullopt, std::nullopt};
  const MemoryScope other_tenant{"t2", "n1", std::nullopt, std::nullopt};
  EXPECT_EQ(*repo_->get_memory(other_ns, "r1"), std::nullopt);
  EXPECT_EQ(*repo_->get_memory(other_tenant, "r1"), std::nullopt);
  EXPECT_EQ(*repo_->get_memory(kScope, "ghost"), std::nullopt);
  EXPECT_EQ(*repo_->get_memory_by_id("ghost"), std::nullopt);
  // Reads leave access bookkeeping alone.
  EXPECT_EQ(raw_->value("SELECT last_accessed_at_ms, access_count FROM memories"), "NULL|0");
}

// Each case corrupts one column of "r1" and checks that the read still succeeds, falling back or
// repairing instead of failing.
TEST_F(RepositoryReadsTest, DecodingIsLenientWhereStoredTextMayBeForeign) {
  struct Case {
    const char* assignment;
    void (*check)(const MemoryRecord&);
  };
  // Kind and status names match case-sensitively: 'Fact' is unknown and falls back to Episodic,
  // 'context' maps to Context, and the unknown status 'archived' falls back to Pending. Below, an
  // embedding blob that is not a whole number of floats keeps the whole floats, invalid UTF-8 in
  // content becomes U+FFFD, and an integer or decimal importance is read as a float.
  const Case cases[] = {
      {"kind = 'Fact'", [](const MemoryRecord& r) { EXPECT_EQ(r.kind, MemoryKind::Episodic); }},
      {"kind = 'context'",
       [](const MemoryRecord& r) { EXPECT_EQ(r.kind, MemoryKind::Context); }},
      {"status = 'archived'",
       [](const MemoryRecord& r) { EXPECT_EQ(r.status, MemoryStatus::Pending); }},
      {"metadata_json = 'not json', source_json = '{\"a\":1} trailing'",
       [](const MemoryRecord& r) {
         // Unparsable metadata, or a source object with trailing text, reads as an empty map
         // instead of failing the row.
         EXPECT_TRUE(r.metadata.empty());
         EXPECT_TRUE(r.source.empty());
       }},
      {"embedding = x'00000000000080BF0000'",
       [](const MemoryRecord& r) { EXPECT_EQ(r.embedding, (std::vector<float>{0.0F, -1.0F})); }},
      {"content = x'61FF62E282'",
       [](const MemoryRecord& r) { EXPECT_EQ(r.content, "a\uFFFDb\uFFFD"); }},
      {"importance = 1", [](const MemoryRecord& r) { EXPECT_EQ(r.importance, 1.0F); }},
      {"importance = 0.1", [](const MemoryRecord& r) { EXPECT_EQ(r.importance, 0.1F); }},
      {"tenant_id = ' t1 ', agent_id = ' a\u3000'",
       [](const MemoryRecord& r) {
         // Scope fields are trimmed of surrounding whitespace, including the ideographic space
         // U+3000, before use.
         EXPECT_EQ(r.scope, (MemoryScope{"t1", "n1", "a", std::nullopt}));
       }},
      {"content_hash = x'01'",
       [](const MemoryRecord& r) { EXPECT_EQ(r.content_hash, std::vector<std::uint8_t>{1}); }},
  };
  // All cases share one database; each iteration rewrites "r1" afresh before reading it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignment);
    ASSERT_NO_FATAL_FAILURE(only_r1_rewritten(c.assignment));
    auto record = repo_->get_memory_by_id("r1");
    ASSERT_TRUE(record.has_value()) << record.error().display();
    ASSERT_TRUE(record->has_value());
    c.check(**record);
  }
}

// Turns a successful read into "no error", so the prefix and substring checks below fail with
// readable text.
std::string error_text(const Result<std::optional<MemoryRecord>>& r) {
  return r ? "no error" : r.error().display();
}

// Here the reads must fail: scope fields that are empty or all whitespace (non-ASCII spaces such
// as U+00A0 and U+2028 included), and columns holding the wrong storage class (text where a blob,
// integer or real is expected, or a blob where text is expected), or text that is not UTF-8.
TEST_F(RepositoryReadsTest, DecodingIsStrictAboutStorageClassesAndScope) {
  struct Case {
    const char* assignment;
    const char* names;  // text the error must contain
  };
  const Case cases[] = {
      {"tenant_id = '   '", "Invalid scope"},
      {"namespace = '\u00A0'", "Invalid scope"},
      {"agent_id = ''", "Invalid scope"},
      {"user_id = ' \u2028'", "Invalid scope"},
      {"content = 'text, not a blob'", "content"},
      {"embedding = 'text'", "embedding"},
      {"created_at_ms = 'twelve'", "created_at_ms"},
      {"importance = 'high'", "importance"},
      {"expires_at_ms = 1.5", "expires_at_ms"},
      {"metadata_json = x'7B7D'", "metadata_json"},
      {"embedding_model = CAST(x'FF' AS TEXT)", "invalid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignment);
    ASSERT_NO_FATAL_FAILURE(only_r1_rewritten(c.assignment));
    // The read by id reports its failure under "Internal query failed", and the text must name the
    // offending column or rule.
    const std::string by_id = error_text(repo_->get_memory_by_id("r1"));
    EXPECT_EQ(by_id.rfind("[DATABASE_ERROR] Database error: Internal query failed: ", 0), 0U)
        << by_id;
    EXPECT_NE(by_id.find(c.names), std::string::npos) << by_id;
    // The bulk read fails the whole call under its own "Row error" context.
    auto active = repo_->active_memories();
    const std::string all = active ? "no error" : active.error().display();
    EXPECT_EQ(all.rfind("[DATABASE_ERROR] Database error: Row error: ", 0), 0U) << all;
  }

  // The scoped read reports the same failure under its own context.
  ASSERT_EQ(raw_->exec("UPDATE memories SET embedding_model = 'm', agent_id = ' '"), "");
  // The same scope failure reaches the scoped read with the prefix "Query failed", so each entry
  // point is checked for its own context.
  const std::string scoped = error_text(repo_->get_memory(kScope, "r1"));
  EXPECT_EQ(scoped.rfind("[DATABASE_ERROR] Database error: Query failed: ", 0), 0U) << scoped;
  EXPECT_NE(scoped.find("Invalid scope"), std::string::npos) << scoped;
}

// Only stored status counts: "old" is past its expiry yet stays Active and is returned. "live"
// lives in another tenant and namespace and is still returned, so this read spans every scope.
// Pending and deleted rows are left out.
TEST_F(RepositoryReadsTest, ActiveMemoriesIncludeExpiredButActiveOnly) {
  MemoryRecord expired_active = make_record("old");
  expired_active.expires_at_ms = 1;
  MemoryRecord pending = make_record("pending");
  pending.status = MemoryStatus::Pending;
  MemoryRecord deleted = make_record("deleted");
  deleted.status = MemoryStatus::Deleted;
  for (const auto& r : {make_record("live", "x", "t9", "n9"), expired_active, pending, deleted}) {
    insert(r);
  }
  auto active = repo_->active_memories();
  ASSERT_TRUE(active.has_value()) << active.error().display();
  std::vector<std::string> ids;
  for (const auto& r : *active) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"live", "old"}));

  // One unreadable row fails the whole call.
  ASSERT_EQ(raw_->exec("UPDATE memories SET revision = 'x' WHERE id = 'live'"), "");
  // Here revision holds text, and one such row is enough for the call to return an error instead
  // of skipping the row.
  EXPECT_FALSE(repo_->active_memories().has_value());
}

// Candidates come only from kScope and from Active records: the other namespace, the other tenant,
// the pending record and the tombstoned "gone" all hold "cat" yet never appear.
TEST_F(RepositoryReadsTest, LexicalCandidatesRankWithinScopeAndStatus) {
  insert(make_record("weak", "cat and dog and bird and fish and many more words"));
  insert(make_record("strong", "cat cat cat"));
  insert(make_record("none", "nothing relevant here"));
  insert(make_record("other-ns", "cat cat cat", "t1", "n2"));
  insert(make_record("other-tenant", "cat cat cat", "t2", "n1"));
  MemoryRecord pending = make_record("pending", "cat cat cat");
  pending.status = MemoryStatus::Pending;
  insert(pending);
  insert(make_record("gone", "cat cat cat"));
  ASSERT_TRUE(repo_->tombstone_memory(kScope, "gone", std::nullopt, 2).has_value());

  // Matching ignores case and punctuation. "strong", which is all "cat", ranks above "weak", where
  // "cat" sits among many other words.
  EXPECT_EQ(lexical("Cat!"), (std::vector<std::string>{"strong", "weak"}));
  // The limit cuts the ranked list, so only the best match remains.
  EXPECT_EQ(lexical("cat", {}, 1), (std::vector<std::string>{"strong"}));
  // Any token is enough, and the phrase ranks first.
  insert(make_record("phrase", "the big dog barked at the cat"));
  EXPECT_EQ(lexical("big dog").front(), "phrase");
  // "zebra" matches nothing, yet "bird" alone is enough to return "weak".
  EXPECT_EQ(lexical("zebra bird"), (std::vector<std::string>{"weak"}));
  // Queries with no word tokens, such as punctuation only, empty text or only separators, return
  // no ids rather than an error.
  EXPECT_TRUE(lexical("?!").empty());
  EXPECT_TRUE(lexical("").empty());
  EXPECT_TRUE(lexical("- _ --").empty());
  // Before "accents" is inserted, no stored content holds these accented words, so the result is
  // empty.
  EXPECT_EQ(lexical("naïve café"), std::vector<std::string>{});
  insert(make_record("accents", "un café naïve"));
  EXPECT_EQ(lexical("naïve café"), (std::vector<std::string>{"accents"}));
  // Joined by _ and -, the words do not match one by one: "weak" also holds "dog" but is absent,
  // so only the record that holds the three words together comes back.
  EXPECT_EQ(lexical("the_big-dog"), (std::vector<std::string>{"phrase"}));
}

// Metadata is written raw so that each record holds keys with dots, brackets, quotes and
// backslashes, and a nested object under "a".
TEST_F(RepositoryReadsTest, LexicalCandidatesFilterByMetadataKindAndKey) {
  struct Stored {
    const char* id;
    const char* metadata_json;
  };
  const Stored stored[] = {
      {"news", R"({"topic":"news","n":3,"x":0.5,"flag":true})"},
      {"sport", R"({"topic":"sport","n":4,"x":1.5,"flag":false})"},
      {"dotted", R"({"a.b":"flat","a":{"b":"nested"},"k[0]":"br","q\"k":"quoted","s\\k":"bs"})"},
      {"nested", R"({"a":{"b":"flat"},"k":["br"]})"},
  };
  for (const Stored& s : stored) {
    insert(make_record(s.id, "shared words"));
    // The JSON is spliced straight into the SQL, so these literals must contain no single quote.
    ASSERT_EQ(raw_->exec(std::string("UPDATE memories SET metadata_json = '") + s.metadata_json +
                         "' WHERE id = '" + s.id + "'"),
              "");
  }
  struct Case {
    const char* key;
    MetadataValue value;
    std::vector<std::string> ids;
  };
  // A value matches only when it has the same kind and value: string comparison is case-sensitive,
  // and a missing key or a null filter value matches nothing. Keys are looked up as literal
  // top-level member names, so "a.b" and "k[0]" never walk into nested objects or arrays.
  const Case cases[] = {
      {"topic", std::string("news"), {"news"}},
      {"topic", std::string("sport"), {"sport"}},
      {"topic", std::string("NEWS"), {}},
      {"n", std::int64_t{4}, {"sport"}},
      {"x", 0.5, {"news"}},
      {"flag", true, {"news"}},
      {"flag", false, {"sport"}},
      {"missing", std::string("news"), {}},
      {"topic", RawJson{"null"}, {}},
      {"a.b", std::string("flat"), {"dotted"}},  // one member, never a nested path
      {"a.b", std::string("nested"), {}},
      {"k[0]", std::string("br"), {"dotted"}},
      {"s\\k", std::string("bs"), {"dotted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    LexicalFilter filter;
    filter.filter_metadata = {{c.key, c.value}};
    auto ids = lexical("shared", filter);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
  }
  // A key holding a quote never makes the query fail.
  LexicalFilter quoted;
  // Only success is checked for the quoted key, not which ids come back.
  quoted.filter_metadata = {{"q\"k", std::string("quoted")}};
  EXPECT_TRUE(repo_->lexical_candidates(kScope, "shared", quoted, 10).has_value());

  LexicalFilter both;
  // Several filter entries must all hold: only "news" has both topic news and n of 3.
  both.filter_metadata = {{"topic", std::string("news")}, {"n", std::int64_t{3}}};
  EXPECT_EQ(lexical("shared", both), (std::vector<std::string>{"news"}));
}

// Both creation-time bounds are inclusive: 200 to 200 returns "at200", and 201 to 299 falls
// between the stored times and returns nothing.
TEST_F(RepositoryReadsTest, LexicalCandidatesFilterByCreationTimeInclusive) {
  for (int t : {100, 200, 300}) {
    MemoryRecord r = make_record("at" + std::to_string(t), "same words");
    r.created_at_ms = t;
    insert(r);
  }
  struct Case {
    std::optional<std::int64_t> after, before;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"at100", "at200", "at300"}},
      {200, std::nullopt, {"at200", "at300"}},
      {std::nullopt, 200, {"at100", "at200"}},
      {200, 200, {"at200"}},
      {201, 299, {}},
  };
  for (const Case& c : cases) {
    LexicalFilter filter;
    filter.created_after_ms = c.after;
    filter.created_before_ms = c.before;
    auto ids = lexical("words", filter);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
  }
}

// An empty store counts zeros. Counting goes by stored status, so "old", which is past its expiry
// but still Active, counts the same as a live record, while "expired" and the tombstoned "a" count
// under their own statuses.
TEST_F(RepositoryReadsTest, StoreCountsByStoredStatus) {
  auto counts = repo_->store_counts();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (StoreCounts{0, 0, 0}));

  MemoryRecord expired_active = make_record("old");
  expired_active.expires_at_ms = 1;
  MemoryRecord expired = make_record("expired");
  expired.status = MemoryStatus::Expired;
  ASSERT_TRUE(repo_->insert_memory(make_record("a"), "op-a", 1).has_value());
  ASSERT_TRUE(repo_->insert_memory(expired_active, "op-old", 1).has_value());
  ASSERT_TRUE(repo_->insert_memory(expired, std::nullopt, 1).has_value());
  ASSERT_TRUE(repo_->tombstone_memory(kScope, "a", "op-del", 2).has_value());
  counts = repo_->store_counts();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (StoreCounts{1, 1, 2}));
}

// The copy must hold both records, the single journaled operation, a working full-text index and a
// clean integrity check.
TEST_F(RepositoryReadsTest, BackupWritesAConsistentCopy) {
  insert(make_record("r1", "backed up words"));
  ASSERT_TRUE(repo_->insert_memory(make_record("r2"), "op", 3).has_value());
  const auto target = dir_.path() / "backup.db";
  auto done = repo_->backup_to(target);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  {
    RawDb copy(target);
    EXPECT_EQ(copy.value("SELECT group_concat(id) FROM (SELECT id FROM memories ORDER BY id)"),
              "r1,r2");
    EXPECT_EQ(copy.value("SELECT count(*) FROM operations"), "1");
    EXPECT_EQ(copy.value("SELECT id FROM memories_fts WHERE memories_fts MATCH 'backed'"), "r1");
    EXPECT_EQ(copy.value("PRAGMA integrity_check"), "ok");
  }

  // SQLite refuses to overwrite a non-empty file.
  const std::string again = repo_->backup_to(target).error().display();
  // A second backup onto the now existing file fails, and SQLite's reason is carried under the
  // VACUUM INTO context.
  EXPECT_EQ(again.rfind("[DATABASE_ERROR] Database error: SQLite VACUUM INTO failed: ", 0), 0U)
      << again;

  // Paths SQLite would not receive intact are refused before any SQL: text that is not UTF-8,
  // and a NUL, at which the copy would silently go to the truncated path.
  const std::filesystem::path refused_paths[] = {
      dir_.path() / std::string("bad-\xFF.db"),
      dir_.path() / std::string("cut\0tail.db", 11),
  };
  // Both paths get the same INVALID_INPUT error.
  for (const auto& path : refused_paths) {
    auto refused = repo_->backup_to(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "[INVALID_INPUT] Invalid input parameter: invalid target backup path");
  }
  // Neither refused path, nor the truncated "cut" that a NUL would lead to, may exist afterwards,
  // which shows that no copy was written.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / std::string("bad-\xFF.db")));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cut"));
}

}  // namespace
}  // namespace quarn::ltm
