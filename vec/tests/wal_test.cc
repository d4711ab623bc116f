// The write-ahead log: record bytes, replay outcomes on damaged logs, reset, the rewrite that
// drops sealed records, and the roll-back that keeps a failed append from damaging the log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "vec/src/storage/wal/wal_replay.h"
#include "vec/src/storage/wal/wal_writer.h"
#include "vec/src/util/log.h"
#include "vec/tests/persist_test_util.h"

namespace quarn::vec {
namespace {

using testing::LogCapture;
using testing::put_f32;
using testing::put_u32;
using testing::put_u64;
using testing::put_u8;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Entry = std::pair<std::uint64_t, std::vector<float>>;

// Builds the exact bytes of one log record: a tag byte, the 8-byte id, a 4-byte value count, then
// each float, so a record holds 13 + 4n bytes; the default tag 1 is the one the writer emits, and
// tests pass other tags to make records replay must reject.
std::string record(std::uint64_t id, const std::vector<float>& v, std::uint8_t tag = 1) {
  std::string s;
  put_u8(s, tag);
  put_u64(s, id);
  put_u32(s, static_cast<std::uint32_t>(v.size()));
  for (float f : v) put_f32(s, f);
  return s;
}

struct Replayed {
  std::vector<Entry> entries;
  std::string outcome;  // "ok" or the error's display text
};

// Runs replay_wal and copies each span into an owned vector, so the applied entries can be
// compared after replay returns; a failed replay keeps the entries applied before the failure.
Replayed replay(const std::filesystem::path& path, std::uint64_t dims) {
  Replayed out;
  auto r = replay_wal(path, dims, [&](std::uint64_t id, std::span<const float> v) {
    out.entries.emplace_back(id, std::vector<float>(v.begin(), v.end()));
  });
  // An error becomes its display text, which lets a table case state the outcome as one string.
  out.outcome = r ? "ok" : r.error().to_string();
  return out;
}

TEST(WalWriter, WritesOneRecordOfThirteenPlusFourNBytes) {
  TempDir dir;
  auto wal = WalWriter::open(dir / "index.wal");
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(7, std::vector<float>{1.0f, -2.5f, 3.25f}));
  ASSERT_TRUE(wal->sync());
  const std::string bytes = read_file(dir / "index.wal");
  // Three floats give 13 + 3 * 4 = 25 bytes, and the bytes must equal the hand-built record.
  EXPECT_EQ(bytes.size(), 25u);
  EXPECT_EQ(bytes, record(7, {1.0f, -2.5f, 3.25f}));
  const auto r = replay(dir / "index.wal", 3);
  EXPECT_EQ(r.outcome, "ok");
  EXPECT_EQ(r.entries, (std::vector<Entry>{{7, {1.0f, -2.5f, 3.25f}}}));
}

// Each case feeds a log to replay with dimension 3 and checks which ids were applied before replay
// stopped and why it stopped.
TEST(WalReplay, OutcomesOnDamagedLogs) {
  const std::string a = record(1, {1, 2, 3});
  const std::string b = record(2, {4, 5, 6});
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    std::vector<std::uint64_t> applied;
    std::string outcome;
  };
  // A record cut short reports end of file, while a bad tag, a wrong count or a huge count reports
  // corruption at the record's start offset (25 is just past record a). Records after the bad one
  // are never applied, even when they are whole.
  const std::vector<Case> cases = {
      {"missing log", std::nullopt, {}, "ok"},
      {"empty log", "", {}, "ok"},
      {"two records", a + b, {1, 2}, "ok"},
      {"last record lacks its final float", a + b.substr(0, b.size() - 1), {1},
       "I/O: unexpected end of file"},
      {"last record cut inside its id", a + b.substr(0, 5), {1}, "I/O: unexpected end of file"},
      {"unknown tag", a + record(2, {4, 5, 6}, 2) + b, {1}, "corrupt entry at offset 25"},
      {"zero tag first", record(2, {4, 5, 6}, 0), {}, "corrupt entry at offset 0"},
      {"record of another dimension", a + record(2, {4, 5}) + b, {1},
       "corrupt entry at offset 25"},
      {"count far beyond the file", a + record(2, {}).substr(0, 9) + std::string("\xff\xff\xff\xff"),
       {1}, "corrupt entry at offset 25"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir / "index.wal";
    // Removing first gives each case a fresh file and leaves no file at all for the missing-log
    // case.
    std::filesystem::remove(path);
    if (c.bytes) write_file(path, *c.bytes);
    const auto r = replay(path, 3);
    std::vector<std::uint64_t> ids;
    for (const auto& e : r.entries) ids.push_back(e.first);
    EXPECT_EQ(ids, c.applied) << c.name;
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
  }
}

TEST(WalReplay, StopsWithADiagnosticLineOnlyWhenLoggingIsOn) {
  TempDir dir;
  write_file(dir / "index.wal", record(1, {1, 2, 3}) + record(2, {1, 2, 3}, 9));
  {
    // Level off (the default): a sink sees nothing.
    std::vector<std::string> seen;
    // The sink is installed while the level is off, so replay's warning must never reach it.
    log::set_sink([&](log::Level, std::string_view, std::string_view m) { seen.emplace_back(m); });
    EXPECT_EQ(replay(dir / "index.wal", 3).outcome, "corrupt entry at offset 25");
    // Clearing the sink before the next block keeps this lambda, which refers to the local vector,
    // from being called after that vector is gone.
    log::set_sink({});
    EXPECT_TRUE(seen.empty());
  }
  LogCapture capture;
  EXPECT_EQ(replay(dir / "index.wal", 3).outcome, "corrupt entry at offset 25");
  write_file(dir / "index.wal", record(1, {1, 2}));
  EXPECT_EQ(replay(dir / "index.wal", 3).outcome, "corrupt entry at offset 0");
  // Both stops are logged in order as warnings that name the offset and the cause: tag 9 after the
  // first 25-byte record, then a 2-value record at offset 0 against dimension 3.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "WARN quarn_core::storage::wal: WAL replay: unknown tag 9 at offset 25, stopping",
                "WARN quarn_core::storage::wal: WAL replay: record of 2 values at offset 0 does "
                "not match dimension 3, stopping"}));
}

TEST(WalWriter, ResetEmptiesTheLogAndAppendingContinues) {
  TempDir dir;
  auto wal = WalWriter::open(dir / "index.wal");
  ASSERT_TRUE(wal);
  for (std::uint64_t id = 1; id <= 400; ++id) ASSERT_TRUE(wal->append(id, std::vector<float>(3, 1.0f)));
  ASSERT_TRUE(wal->sync());
  // 400 records of 25 bytes each make 10000 bytes, which shows every append reached the file
  // before reset.
  ASSERT_EQ(std::filesystem::file_size(dir / "index.wal"), 400u * 25u);
  // Reset truncates the file to zero bytes, and the next append must then start at offset 0 rather
  // than after the old end.
  ASSERT_TRUE(wal->reset());
  EXPECT_EQ(std::filesystem::file_size(dir / "index.wal"), 0u);
  ASSERT_TRUE(wal->append(401, std::vector<float>{4, 5, 6}));
  ASSERT_TRUE(wal->sync());
  EXPECT_EQ(replay(dir / "index.wal", 3).entries, (std::vector<Entry>{{401, {4, 5, 6}}}));

  // Reopening appends after what is there.
  wal = WalWriter::open(dir / "index.wal");
  // A reopened writer keeps the existing record and adds after it instead of truncating.
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(402, std::vector<float>{7, 8, 9}));
  ASSERT_TRUE(wal->sync());
  EXPECT_EQ(replay(dir / "index.wal", 3).entries,
            (std::vector<Entry>{{401, {4, 5, 6}}, {402, {7, 8, 9}}}));
}

TEST(WalWriter, DropRecordsKeepsTheOthersInOrder) {
  TempDir dir;
  const auto path = dir / "index.wal";
  // Id 2 appears twice with different vectors, so the predicate has to match on both id and
  // contents.
  const std::vector<Entry> log = {
      {1, {1, 1, 1}}, {2, {2, 2, 2}}, {3, {3, 3, 3}}, {2, {9, 9, 9}}, {4, {4, 4, 4}}};
  struct Case {
    const char* name;
    std::vector<Entry> dropped;
    std::vector<Entry> left;
  };
  const std::vector<Case> cases = {
      {"nothing dropped", {}, log},
      // The same id twice with different vectors: only the matching one goes.
      {"one of two records with the same id", {{2, {2, 2, 2}}},
       {{1, {1, 1, 1}}, {3, {3, 3, 3}}, {2, {9, 9, 9}}, {4, {4, 4, 4}}}},
      {"all but the last", {log[0], log[1], log[2], log[3]}, {{4, {4, 4, 4}}}},
      {"everything", log, {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    auto wal = WalWriter::open(path);
    ASSERT_TRUE(wal);
    for (const auto& [id, v] : log) ASSERT_TRUE(wal->append(id, v));
    ASSERT_TRUE(wal->sync());
    // drop_records rewrites the log with dimension 3 and keeps, in their old order, every record
    // for which the predicate returns false.
    auto r = wal->drop_records(3, [&](std::uint64_t id, std::span<const float> v) {
      for (const auto& [did, dv] : c.dropped)
        if (did == id && std::equal(dv.begin(), dv.end(), v.begin(), v.end())) return true;
      return false;
    });
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(replay(path, 3).entries, c.left) << c.name;
    // A size of exactly 25 bytes per kept record shows that nothing dropped, and no padding,
    // survived the rewrite.
    EXPECT_EQ(std::filesystem::file_size(path), c.left.size() * 25u) << c.name;
    // Later appends land in the rewritten log.
    ASSERT_TRUE(wal->append(50, std::vector<float>{5, 5, 5}));
    ASSERT_TRUE(wal->sync());
    auto expected = c.left;
    expected.push_back({50, {5, 5, 5}});
    EXPECT_EQ(replay(path, 3).entries, expected) << c.name;
    // The rewrite goes through this temporary file, and it must be gone once drop_records returns.
    EXPECT_FALSE(std::filesystem::exists(dir / "index.wal.rewrite.tmp")) << c.name;
  }
}

TEST(WalWriter, SyncFailureIsAnIoError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto wal = WalWriter::open("/dev/full");
  ASSERT_TRUE(wal);
  // /dev/full accepts the append, so the write error only appears at sync, where it is reported as
  // an I/O error carrying the system's message.
  ASSERT_TRUE(wal->append(1, std::vector<float>{1}));
  auto r = wal->sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "I/O: No space left on device");
}

// A group whose write fails half way must not leave half a record in the log: the records of
// later groups would follow it and replay would stop there. The child process lowers its
// file size limit so that a write is cut short, exactly as a full disk would.
TEST(WalWriter, AFailedGroupLeavesNoPartOfItselfInTheLog) {
  TempDir dir;
  const auto path = dir / "index.wal";
  // The file size limit is changed only in a forked child, so the test process keeps its own
  // limit; the child's exit code names the step that went wrong.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    auto wal = WalWriter::open(path);
    if (!wal) ::_exit(10);
    if (!wal->append(1, std::vector<float>{1, 1, 1}) || !wal->sync()) ::_exit(11);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    rlimit low = lim;
    // The first record already takes 25 bytes, so a limit of 40 lets only 15 bytes of the second
    // record be written.
    low.rlim_cur = 40;  // room for 15 of the next record's 25 bytes
    if (::setrlimit(RLIMIT_FSIZE, &low) != 0) ::_exit(12);
    const bool appended = static_cast<bool>(wal->append(2, std::vector<float>{2, 2, 2}));
    const bool synced = appended && static_cast<bool>(wal->sync());
    // Either the append or the sync may report the short write, but one of them must.
    if (synced) ::_exit(13);  // the write must have failed
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(14);
    // With the old limit back, record 3 must land straight after record 1. That happens only if
    // the 15 partial bytes of record 2 were rolled back.
    if (!wal->append(3, std::vector<float>{3, 3, 3}) || !wal->sync()) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal or one that left through a nonzero exit code fails here before the
  // log is read.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto r = replay(path, 3);
  EXPECT_EQ(r.outcome, "ok");
  // Replay must see records 1 and 3 and no part of record 2.
  EXPECT_EQ(r.entries, (std::vector<Entry>{{1, {1, 1, 1}}, {3, {3, 3, 3}}}));
}

}  // namespace
}  // namespace quarn::vec
