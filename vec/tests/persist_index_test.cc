// The persistent index on real files: open and recovery from log and segments, the log step
// of the inserts, sealing at the threshold, flush, backup, damaged files at open, and the
// moments inside a seal where inserts and searches must neither lose nor double a vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vec/src/concurrent/quarn_index.h"
#include "vec/src/storage/segments/segment_writer.h"
#include "vec/src/storage/wal/wal_replay.h"
#include "vec/src/storage/wal/wal_writer.h"
#include "vec/tests/persist_test_util.h"

namespace quarn::vec {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Also used in the size checks below: with 4 dimensions, each log record is 13 + 4 * 4 = 29 bytes.
constexpr std::uint64_t kDims = 4;

// A distinct vector per id; the nearest stored vector to vec_for(i) under L2 is i's own.
std::vector<float> vec_for(std::uint64_t i) {
  // The first coordinate equals i, so no two ids share a vector; the fixed last coordinate has no
  // effect on the distances between them.
  return {static_cast<float>(i), static_cast<float>(i % 7), static_cast<float>(i % 13) * 0.5f, 1.0f};
}

std::vector<std::vector<float>> vecs_for(std::uint64_t first, std::uint64_t count) {
  std::vector<std::vector<float>> out;
  for (std::uint64_t i = first; i < first + count; ++i) out.push_back(vec_for(i));
  return out;
}

// Only the ".quarn" extension is matched. Sorting makes the listing comparable across directories.
std::vector<std::string> quarn_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".quarn") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Hits of the exact query for `id` that carry `id` (1 when the index holds it once).
int copies_found(const QuarnIndex& index, VectorId id) {
  // A stored copy of the query sits at distance exactly 0, so only hits with both the right id and
  // distance 0 count. Asking for 3 hits lets a duplicate show up; a failed search returns -1.
  auto hits = index.search(vec_for(id), 3, nullptr);
  if (!hits) return -1;
  int n = 0;
  for (const auto& h : *hits) n += (h.id == id && h.distance == 0.0f) ? 1 : 0;
  return n;
}

// Ids in [first, last] not found exactly once.
std::vector<VectorId> not_found_once(const QuarnIndex& index, VectorId first, VectorId last) {
  std::vector<VectorId> bad;
  for (VectorId id = first; id <= last; ++id)
    if (copies_found(index, id) != 1) bad.push_back(id);
  return bad;
}

class PersistIndex : public ::testing::Test {
 protected:
  // When the open fails, the failure is recorded with its error text and a null pointer is
  // returned.
  std::unique_ptr<QuarnIndex> open() {
    auto index = QuarnIndex::open(kDims, Metric::L2, log_path(), dir_.path());
    EXPECT_TRUE(index) << (index ? "" : index.error().to_string());
    return index ? std::move(*index) : nullptr;
  }
  [[nodiscard]] std::filesystem::path log_path() const { return dir_ / "index.wal"; }
  TempDir dir_;
};

TEST_F(PersistIndex, ReopenLoadsSegmentsReplaysTheLogAndContinuesIdsPastAll) {
  struct Case {
    const char* name;
    VectorId sealed_extra;    // id inserted with insert_with_id before the second flush, or 0
    VectorId expected_next;
  };
  // Case 1: ids 21..45 exist only in the log, so the next id is 46. Case 2: id 900 is sealed into
  // the second segment, so the next id is 901. Either way, two segments hold ids 1..20 (plus 900)
  // and 25 vectors stay in memory.
  for (const Case c : {Case{"largest id in the log", 0, 46}, Case{"largest id in a segment", 900, 901}}) {
    TempDir dir;
    {
      auto index = QuarnIndex::open(kDims, Metric::L2, dir / "index.wal", dir.path());
      ASSERT_TRUE(index);
      // Auto ids start at 1, so ids 1..10 go into the first segment at the flush.
      ASSERT_TRUE((*index)->insert_batch(vecs_for(1, 10), nullptr));
      (*index)->flush();
      ASSERT_TRUE((*index)->insert_batch(vecs_for(11, 10), nullptr));
      if (c.sealed_extra) {
        ASSERT_TRUE((*index)->insert_with_id(c.sealed_extra, vec_for(c.sealed_extra)));
      }
      (*index)->flush();
      for (VectorId id = 21; id <= 45; ++id) ASSERT_TRUE((*index)->insert_with_id(id, vec_for(id)));
      EXPECT_EQ((*index)->segment_count(), 2u) << c.name;
      EXPECT_EQ((*index)->len(), 25u) << c.name;
    }  // dropped without sealing, as after a crash
    auto index = QuarnIndex::open(kDims, Metric::L2, dir / "index.wal", dir.path());
    ASSERT_TRUE(index);
    EXPECT_EQ((*index)->segment_count(), 2u) << c.name;
    EXPECT_EQ((*index)->len(), 25u) << c.name;
    EXPECT_TRUE(not_found_once(**index, 1, 45).empty()) << c.name;
    if (c.sealed_extra) {
      EXPECT_EQ(copies_found(**index, c.sealed_extra), 1) << c.name;
    }
    // insert returns the new id, which must be past every id found in both the segments and the
    // replayed log.
    EXPECT_EQ((*index)->insert(vec_for(7), {}), c.expected_next) << c.name;
  }
}

TEST_F(PersistIndex, TheCheckSealsAtTenThousandInMemoryVectors) {
  struct Case {
    const char* name;
    std::uint64_t count;
    bool with_directory;
    bool seals;
  };
  // compact_if_due seals only once 10000 vectors are in memory, and only when there is a segment
  // directory to write into.
  const Case cases[] = {
      {"9999 vectors", 9999, true, false},
      {"10000 vectors", 10000, true, true},
      {"10000 vectors without a directory", 10000, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto opened = QuarnIndex::open(kDims, Metric::L2, dir / "index.wal",
                                   c.with_directory ? std::optional(dir.path()) : std::nullopt);
    ASSERT_TRUE(opened);
    QuarnIndex& index = **opened;
    ASSERT_TRUE(index.insert_batch(vecs_for(1, c.count), nullptr));
    EXPECT_EQ(index.compact_if_due(), c.seals) << c.name;
    if (!c.seals) {
      EXPECT_EQ(index.len(), c.count) << c.name;
      EXPECT_TRUE(quarn_files(dir.path()).empty()) << c.name;
      // Nothing was sealed, so the log keeps every record: 9999 * 29 = 289971 bytes, or 290000
      // bytes for 10000 vectors.
      EXPECT_EQ(std::filesystem::file_size(dir / "index.wal"), c.count * (13 + 4 * kDims)) << c.name;
      continue;
    }
    // The seal moves every vector into one new segment, lists it as the manifest's only entry, and
    // truncates the log to zero.
    EXPECT_EQ(index.len(), 0u) << c.name;
    const auto files = quarn_files(dir.path());
    ASSERT_EQ(files.size(), 1u) << c.name;
    EXPECT_EQ(read_file(dir / "manifest.idx"), "QUARN_MANIFEST_V1\n" + files[0] + "\n") << c.name;
    EXPECT_EQ(std::filesystem::file_size(dir / "index.wal"), 0u) << c.name;
    EXPECT_TRUE(not_found_once(index, 1, c.count).empty()) << c.name;
  }
}

TEST_F(PersistIndex, FlushSealsWhateverIsInMemoryAndNothingWhenEmpty) {
  auto index = open();
  // Flushing an empty index creates neither a segment nor a manifest.
  index->flush();
  EXPECT_TRUE(quarn_files(dir_.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "manifest.idx"));

  ASSERT_TRUE(index->insert_batch(vecs_for(1, 3), nullptr));
  index->flush();
  // The second flush finds nothing in memory and adds no file.
  index->flush();
  const auto files = quarn_files(dir_.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(dir_ / "manifest.idx"), "QUARN_MANIFEST_V1\n" + files[0] + "\n");
  EXPECT_EQ(index->len(), 0u);
  // For three 4-dimension vectors: 64 + 3 * 8 + 3 * (16 + 16) = 64 + 24 + 96 = 184 bytes.
  EXPECT_EQ(read_file(dir_ / files[0]).size(), 64u + 3 * 8 + 3 * (16 + 4 * kDims));
  EXPECT_TRUE(not_found_once(*index, 1, 3).empty());
}

TEST_F(PersistIndex, BackupSealsAndCopiesTheManifestAndEverySegmentFile) {
  auto index = open();
  ASSERT_TRUE(index->insert_batch(vecs_for(1, 5), nullptr));
  index->flush();
  // The stray file is not in the manifest, yet it appears among the copied files below.
  write_file(dir_ / "stray.quarn", "not listed, copied anyway");
  ASSERT_TRUE(index->insert_batch(vecs_for(6, 3), nullptr));

  TempDir out;
  const auto target = out / "a" / "b";
  // The backup first seals the 3 in-memory vectors (len drops to 0, segments go from 1 to 2). It
  // then copies into a target whose parent directories do not exist yet.
  ASSERT_TRUE(index->backup_segments(target));
  EXPECT_EQ(index->len(), 0u);
  EXPECT_EQ(index->segment_count(), 2u);
  const auto files = quarn_files(dir_.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(quarn_files(target), files);
  for (const auto& f : files) EXPECT_EQ(read_file(target / f), read_file(dir_ / f)) << f;
  EXPECT_EQ(read_file(target / "manifest.idx"), read_file(dir_ / "manifest.idx"));
  // Only segments and the manifest are copied; the log stays behind.
  EXPECT_FALSE(std::filesystem::exists(target / "index.wal"));

  // The copy opens as an index holding every vector.
  auto copy = QuarnIndex::open(kDims, Metric::L2, std::nullopt, target);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(not_found_once(**copy, 1, 8).empty());

  write_file(out / "file", "x");
  // A regular file in the target path makes directory creation fail. The error comes back wrapped
  // as a WAL error.
  auto blocked = index->backup_segments(out / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().to_string(), "WAL error: I/O: Not a directory");
}

TEST(PersistIndexWithoutFiles, BackupOnlyCreatesTheTargetAndFlushDoesNothing) {
  TempDir out;
  // With neither a log nor a directory, flush keeps the vector in memory and backup just creates
  // an empty target.
  auto index = QuarnIndex::open(kDims, Metric::L2, std::nullopt, std::nullopt);
  ASSERT_TRUE(index);
  ASSERT_TRUE((*index)->insert(vec_for(1), {}));
  (*index)->flush();
  EXPECT_EQ((*index)->len(), 1u);
  ASSERT_TRUE((*index)->backup_segments(out / "target"));
  EXPECT_TRUE(std::filesystem::is_directory(out / "target"));
  EXPECT_TRUE(std::filesystem::is_empty(out / "target"));
}

TEST_F(PersistIndex, EveryInsertIsLoggedBeforeItReturns) {
  auto index = open();
  ASSERT_EQ(index->insert(vec_for(1), {{"k", "v"}}), 1u);
  ASSERT_TRUE(index->insert_with_id(40, vec_for(40)));
  ASSERT_TRUE(index->insert_batch(vecs_for(41, 3), nullptr));
  std::vector<VectorId> logged;
  ASSERT_TRUE(replay_wal(log_path(), kDims, [&](std::uint64_t id, std::span<const float> v) {
    logged.push_back(id);
    EXPECT_EQ(std::vector<float>(v.begin(), v.end()), vec_for(id));
  }));
  // Records come in insert order: insert took id 1, the explicit 40 followed, and the batch
  // continued the ids at 41..43.
  EXPECT_EQ(logged, (std::vector<VectorId>{1, 40, 41, 42, 43}));
}

TEST(PersistIndexLogFailure, InsertsReportTheLogErrorAndChangeNothing) {
  // Opening /dev/full succeeds, but every write to it fails with ENOSPC.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Each runs one kind of insert and gives "ok" or its error's text.
  using Insert = std::string (*)(QuarnIndex&);
  const std::pair<const char*, Insert> cases[] = {
      {"insert", [](QuarnIndex& i) {
         auto r = i.insert(vec_for(1), {{"k", "v"}});
         return r ? std::string("ok") : r.error().to_string();
       }},
      {"insert_with_id", [](QuarnIndex& i) {
         auto r = i.insert_with_id(1, vec_for(1));
         return r ? std::string("ok") : r.error().to_string();
       }},
      {"insert_batch", [](QuarnIndex& i) {
         const std::vector<IndexMetadata> md = {{{"k", "v"}}, {{"k", "v"}}};
         auto r = i.insert_batch(vecs_for(1, 2), &md);
         return r ? std::string("ok") : r.error().to_string();
       }},
  };
  // Each case gets a fresh index, so state from one failed insert cannot leak into the next. Only
  // the write fails, not the open.
  for (const auto& [name, insert] : cases) {
    auto index = QuarnIndex::open(kDims, Metric::L2, "/dev/full", std::nullopt);
    ASSERT_TRUE(index) << index.error().to_string();
    EXPECT_EQ(insert(**index), "WAL error: I/O: No space left on device") << name;
    EXPECT_EQ((*index)->len(), 0u) << name;
    // The filtered search shows that the metadata of the failed insert was not kept either.
    const IndexFilter by_k{FilterEq{"k", "v"}};
    auto hits = (*index)->search(vec_for(1), 5, &by_k);
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty()) << name;
  }
}

TEST_F(PersistIndex, ADamagedLogFailsTheOpen) {
  // Two 29-byte records give a 58-byte log, with the second record starting at offset 29.
  const std::string good = [] {
    TempDir d;
    auto w = WalWriter::open(d / "w");
    for (VectorId id = 1; id <= 2; ++id) EXPECT_TRUE(w->append(id, vec_for(id)));
    EXPECT_TRUE(w->sync());
    return read_file(d / "w");
  }();
  std::string bad_tag = good;
  bad_tag[29] = 2;
  std::string wrong_length = good;
  // The count field sits 9 bytes into the second record.
  wrong_length[29 + 9] = 3;  // count 3 in an index of 4 dimensions
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Each kind of damage makes the whole open fail, even though the first record is intact.
  const Case cases[] = {
      {"last record cut short", good.substr(0, good.size() - 1), "I/O: unexpected end of file"},
      {"unknown tag", bad_tag, "corrupt entry at offset 29"},
      {"record of another dimension", wrong_length, "corrupt entry at offset 29"},
  };
  for (const Case& c : cases) {
    write_file(log_path(), c.bytes);
    auto index = QuarnIndex::open(kDims, Metric::L2, log_path(), dir_.path());
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error().to_string(), c.error) << c.name;
  }
}

TEST_F(PersistIndex, UnusableSegmentsAreSkippedAndTheOthersStillLoad) {
  struct Case {
    const char* name;
    void (*damage)(const std::filesystem::path&);
  };
  // Each case damages the middle segment (ids 11..20), and the open must still succeed with the
  // other two.
  const Case cases[] = {
      {"deleted", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
      {"truncated", [](const std::filesystem::path& p) { write_file(p, read_file(p).substr(0, 70)); }},
      {"bad magic", [](const std::filesystem::path& p) {
         auto b = read_file(p);
         b[0] = 'q';
         write_file(p, b);
       }},
      {"version 2", [](const std::filesystem::path& p) {
         auto b = read_file(p);
         b[8] = 2;
         write_file(p, b);
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    {
      auto index = QuarnIndex::open(kDims, Metric::L2, dir / "index.wal", dir.path());
      ASSERT_TRUE(index);
      for (VectorId first : {1, 11, 21}) {
        ASSERT_TRUE((*index)->insert_batch(vecs_for(first, 10), nullptr));
        (*index)->flush();
      }
    }
    const auto files = quarn_files(dir.path());
    ASSERT_EQ(files.size(), 3u);
    c.damage(dir / files[1]);
    auto index = QuarnIndex::open(kDims, Metric::L2, dir / "index.wal", dir.path());
    ASSERT_TRUE(index) << c.name;
    EXPECT_EQ((*index)->segment_count(), 2u) << c.name;
    EXPECT_TRUE(not_found_once(**index, 1, 10).empty()) << c.name;
    EXPECT_TRUE(not_found_once(**index, 21, 30).empty()) << c.name;
    EXPECT_EQ(copies_found(**index, 15), 0) << c.name;
    // The lost segment's ids no longer count, so the next id follows the 30 of the last segment
    // and the log, which the flushes emptied.
    EXPECT_EQ((*index)->insert(vec_for(1), {}), 31u) << c.name;
  }
}

TEST_F(PersistIndex, AFlaggedSegmentGivesIdsButNoVectors) {
  {
    auto w = SegmentWriter::create(dir_ / "seg-1.quarn", kDims);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->add(70, vec_for(70)));
    ASSERT_TRUE(w->finish());
  }
  auto bytes = read_file(dir_ / "seg-1.quarn");
  bytes[32] = 1;  // extra flag, no extra blocks
  write_file(dir_ / "seg-1.quarn", bytes);
  // The flagged segment is still counted, and its id 70 moves the next id to 71, but its vector is
  // not found.
  auto index = open();
  EXPECT_EQ(index->segment_count(), 1u);
  EXPECT_EQ(copies_found(*index, 70), 0);
  EXPECT_EQ(index->insert(vec_for(1), {}), 71u);
}

// A seal that fails keeps its vectors in memory, searchable and logged, leaves no file behind,
// and the next seal takes them along.
TEST(PersistIndexSealFailure, AFailedSealLosesNothing) {
  struct Case {
    const char* name;
    void (*break_directory)(const std::filesystem::path& dir);
    void (*mend_directory)(const std::filesystem::path& dir);
    const char* warning;
  };
  // Each case breaks the segment directory so the seal fails, then repairs it so the next seal can
  // succeed.
  const Case cases[] = {
      {"directory missing", [](const std::filesystem::path& d) { std::filesystem::remove_all(d); },
       [](const std::filesystem::path& d) { std::filesystem::create_directory(d); },
       "compaction failed: I/O error: No such file or directory"},
      {"manifest unreadable",
       [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "manifest.idx"); },
       [](const std::filesystem::path& d) { std::filesystem::remove(d / "manifest.idx"); },
       "compaction failed: I/O error: Is a directory"},
  };
  for (const Case& c : cases) {
    TempDir root;
    const auto dir = root / "segments";
    std::filesystem::create_directory(dir);
    auto index = QuarnIndex::open(kDims, Metric::L2, root / "index.wal", dir);
    ASSERT_TRUE(index);
    ASSERT_TRUE((*index)->insert_batch(vecs_for(1, 5), nullptr));
    c.break_directory(dir);
    {
      // The capture collects log lines emitted during the flush, and the failed seal must emit
      // this exact warning.
      testing::LogCapture capture;
      (*index)->flush();
      const auto lines = capture.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("WARN quarn_core::concurrent: ") + c.warning),
                lines.end())
          << c.name;
    }
    // After the failure, all 5 vectors are still in memory and searchable, and no segment was
    // added.
    EXPECT_EQ((*index)->len(), 5u) << c.name;
    EXPECT_EQ((*index)->segment_count(), 0u) << c.name;
    EXPECT_TRUE(not_found_once(**index, 1, 5).empty()) << c.name;
    // In the "directory missing" case there is no directory left to check.
    if (std::filesystem::exists(dir)) {
      EXPECT_TRUE(quarn_files(dir).empty()) << c.name;
    }

    // After the repair, the next flush seals all 7 vectors (the 5 kept plus 2 new) and empties the
    // log.
    c.mend_directory(dir);
    ASSERT_TRUE((*index)->insert_batch(vecs_for(6, 2), nullptr));
    (*index)->flush();
    EXPECT_EQ((*index)->len(), 0u) << c.name;
    EXPECT_EQ((*index)->segment_count(), 1u) << c.name;
    EXPECT_EQ(std::filesystem::file_size(root / "index.wal"), 0u) << c.name;
    EXPECT_TRUE(not_found_once(**index, 1, 7).empty()) << c.name;
    // The index is closed and reopened on the same files: everything comes back from the one
    // segment, and nothing is left in memory.
    index->reset();
    index = QuarnIndex::open(kDims, Metric::L2, root / "index.wal", dir);
    ASSERT_TRUE(index);
    EXPECT_EQ((*index)->len(), 0u) << c.name;
    EXPECT_TRUE(not_found_once(**index, 1, 7).empty()) << c.name;
  }
}

// Probes carry a unique metadata value, so a filtered search admits only the probe itself and
// finds it wherever it lives (the graphs here are small enough to be searched exhaustively).
int probe_copies(const QuarnIndex& index, VectorId id) {
  // No other vector carries this probe value, so at most one hit can match and that hit must be
  // the probe.
  const IndexFilter only{FilterEq{"probe", std::to_string(id)}};
  auto hits = index.search(vec_for(id), 4, &only);
  if (!hits) return -1;
  return static_cast<int>(std::count_if(hits->begin(), hits->end(),
                                        [&](const SearchHit& h) { return h.id == id; }));
}

TEST_F(PersistIndex, DuringASealInsertsStayDurableAndSearchesSeeEachVectorOnce) {
  auto index = open();
  constexpr VectorId kProbes = 60;
  for (VectorId id = 1; id <= kProbes; ++id)
    ASSERT_EQ(index->insert(vec_for(id), {{"probe", std::to_string(id)}}), id);

  std::vector<std::pair<VectorId, std::vector<float>>> during;  // inserted while the seal ran
  std::vector<std::string> problems;
  // The hook runs at each stage of the seal. At every stage it checks that each probe is found
  // exactly once, then adds three auto-id inserts and one insert_with_id. Because the vectors are
  // keyed by during.size(), they never repeat.
  index->set_seal_stage_hook_for_testing([&](std::string_view stage) {
    for (VectorId id = 1; id <= kProbes; ++id) {
      const int n = probe_copies(*index, id);
      if (n != 1)
        problems.push_back(std::string(stage) + ": probe " + std::to_string(id) + " found " +
                           std::to_string(n) + " times");
    }
    for (int i = 0; i < 3; ++i) {
      auto v = vec_for(1000 + during.size());
      auto id = index->insert(v, {});
      if (!id) problems.push_back("insert failed: " + id.error().to_string());
      else during.emplace_back(*id, v);
    }
    const VectorId chosen = 7000 + during.size();
    if (index->insert_with_id(chosen, vec_for(chosen))) during.emplace_back(chosen, vec_for(chosen));
  });
  index->flush();
  EXPECT_TRUE(problems.empty()) << problems.front();
  // Four inserts per call, so 8 means the hook ran at two stages and every insert succeeded.
  ASSERT_EQ(during.size(), 8u);
  EXPECT_EQ(index->len(), 8u);
  for (VectorId id = 1; id <= kProbes; ++id) EXPECT_EQ(probe_copies(*index, id), 1) << id;

  // The log now holds exactly the records of the vectors that are not in the segment.
  std::vector<std::pair<VectorId, std::vector<float>>> logged;
  ASSERT_TRUE(replay_wal(log_path(), kDims, [&](std::uint64_t id, std::span<const float> v) {
    logged.emplace_back(id, std::vector<float>(v.begin(), v.end()));
  }));
  // The log kept, in order, the records of exactly the vectors inserted during the seal. The
  // probes' records were dropped once the probes were in the segment.
  EXPECT_EQ(logged, during);

  index.reset();  // as after a crash: nothing is sealed on the way out
  index = open();
  EXPECT_EQ(index->segment_count(), 1u);
  // The vectors inserted during the seal come back into memory from the log, and the probes come
  // from the one segment.
  EXPECT_EQ(index->len(), during.size());
  EXPECT_TRUE(not_found_once(*index, 1, kProbes).empty());
  for (const auto& [id, v] : during) {
    // Each vector is distinct, so the nearest hit must carry the id that insert returned for it.
    auto hits = index->search(v, 1, nullptr);
    ASSERT_TRUE(hits);
    ASSERT_FALSE(hits->empty());
    EXPECT_EQ(hits->front().id, id);
  }
}

// Inserts, filtered searches and seals all at once. Every probe must be found exactly once by
// every search, and every acknowledged insert must come back after a reopen.
TEST_F(PersistIndex, ConcurrentInsertsSearchesAndSeals) {
  auto index = open();
  constexpr VectorId kProbes = 40;
  for (VectorId id = 1; id <= kProbes; ++id)
    ASSERT_EQ(index->insert(vec_for(id), {{"probe", std::to_string(id)}}), id);

  std::atomic<bool> inserting{true};
  std::atomic<int> bad_searches{0};
  // Each thread writes only its own vector, so no lock is needed; element i holds the id returned
  // for that thread's i-th vector.
  std::vector<std::vector<VectorId>> acknowledged(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        // The vectors 100000 + 1000 * t + i never collide between the two threads or with the
        // probes.
        auto id = index->insert(vec_for(100000 + 1000 * t + i), {});
        if (id) acknowledged[t].push_back(*id);
      }
    });
  }
  // The searcher checks every third probe, over and over, until the inserters finish.
  std::thread searcher([&] {
    while (inserting.load()) {
      for (VectorId id = 1; id <= kProbes; id += 3)
        if (probe_copies(*index, id) != 1) bad_searches.fetch_add(1);
    }
  });
  // The sealer keeps flushing, so seals overlap with both the inserts and the searches.
  std::thread sealer([&] {
    while (inserting.load()) {
      index->flush();
      std::this_thread::yield();
    }
  });
  for (auto& th : threads) th.join();
  // This is cleared only after both inserters have joined, so searches and seals run alongside
  // every insert.
  inserting.store(false);
  searcher.join();
  sealer.join();
  EXPECT_EQ(bad_searches.load(), 0);
  // Every one of the 2 * 150 inserts must have returned an id.
  EXPECT_EQ(acknowledged[0].size() + acknowledged[1].size(), 300u);

  index.reset();
  index = open();
  index->flush();  // everything into segments: searches become exhaustive and exact
  for (int t = 0; t < 2; ++t) {
    for (std::size_t i = 0; i < acknowledged[t].size(); ++i) {
      // The vectors are recomputed from t and i, and must map to the id recorded at the same
      // position.
      auto hits = index->search(vec_for(100000 + 1000 * t + i), 1, nullptr);
      ASSERT_TRUE(hits);
      ASSERT_FALSE(hits->empty());
      EXPECT_EQ(hits->front().id, acknowledged[t][i]);
    }
  }
  // The metadata was not written to the log or the segments, so no probe can match its filter
  // after the reopen.
  for (VectorId id = 1; id <= kProbes; ++id) EXPECT_EQ(probe_copies(*index, id), 0) << "metadata is not persisted";
}

// The one test that waits for the real compactor thread (a check comes about every 5 s).
TEST_F(PersistIndex, TheCompactorThreadSealsOnItsOwn) {
  auto index = open();
  ASSERT_TRUE(index->insert_batch(vecs_for(1, 10000), nullptr));
  // The test polls every 50 ms for up to 60 s before failing.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (index->segment_count() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(index->segment_count(), 1u);
  EXPECT_EQ(index->len(), 0u);
  // Once the compactor has sealed, the log is truncated to zero, the same as after an explicit
  // flush.
  EXPECT_EQ(std::filesystem::file_size(log_path()), 0u);
}

}  // namespace
}  // namespace quarn::vec
