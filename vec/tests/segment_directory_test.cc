// Loading an index directory's segments at open: which listed or found files are opened, which
// are skipped, and the warnings for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vec/src/storage/segments/manifest.h"
#include "vec/src/storage/segments/segment_directory.h"
#include "vec/src/storage/segments/segment_writer.h"
#include "vec/tests/persist_test_util.h"

namespace quarn::vec {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

void write_segment(const std::filesystem::path& path, std::vector<std::uint64_t> ids) {
  // Segments here are two-dimensional, and each vector is (id, 0). An ASSERT failure returns only
  // from this helper, not from the calling test.
  auto w = SegmentWriter::create(path, 2);
  ASSERT_TRUE(w);
  for (auto id : ids) ASSERT_TRUE(w->add(id, std::vector<float>{float(id), 0}));
  ASSERT_TRUE(w->finish());
}

std::vector<std::string> names_of(const std::vector<LoadedSegment>& loaded) {
  std::vector<std::string> out;
  for (const auto& l : loaded) out.push_back(l.name);
  return out;
}

TEST(SegmentDirectory, ListedButUnusableEntriesAreSkippedWithAWarning) {
  TempDir root;
  const auto dir = root / "index";
  std::filesystem::create_directory(dir);
  write_segment(dir / "seg-1.quarn", {1, 2});
  write_segment(root / "outside.quarn", {99});  // valid, but not the index's to open
  std::string bad_magic = read_file(dir / "seg-1.quarn");
  // Damaging the first byte breaks the magic that opens the file.
  bad_magic[0] = 'X';
  write_file(dir / "seg-3.quarn", bad_magic);
  std::string v2 = read_file(dir / "seg-1.quarn");
  // Byte 8 follows the eight magic bytes and is the low byte of the version field. Setting it to 2
  // makes an otherwise valid file unsupported.
  v2[8] = 2;
  write_file(dir / "seg-4.quarn", v2);
  write_segment(dir / "seg-5.quarn", {5});
  // The manifest names, in order, a good segment, a missing one, a relative path leaving the
  // directory, an absolute path outside it, two damaged files and another good one.
  const std::string listed =
      "QUARN_MANIFEST_V1\nseg-1.quarn\nseg-2.quarn\n../outside.quarn\n" + (root / "outside.quarn").string() +
      "\nseg-3.quarn\nseg-4.quarn\nseg-5.quarn\n";
  write_file(dir / "manifest.idx", listed);

  LogCapture capture;
  const auto loaded = load_segment_directory(dir);
  // Only the two usable segments load, in manifest order.
  EXPECT_EQ(names_of(loaded), (std::vector<std::string>{"seg-1.quarn", "seg-5.quarn"}));
  // seg-1 was written with ids 1 and 2, so node index 1 holds id 2.
  EXPECT_EQ(loaded[0].segment->node_id(1), 2u);
  const std::string p = dir.string() + "/";
  // One warning per skipped entry, in manifest order. Open failures name the full path, while
  // entries outside the directory are quoted as listed.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "WARN quarn_core::concurrent: Failed to open existing sealed segment " + p +
                    "seg-2.quarn: I/O error: No such file or directory",
                "WARN quarn_core::concurrent: Skipping manifest entry ../outside.quarn: it does "
                "not name a file inside the index directory",
                "WARN quarn_core::concurrent: Skipping manifest entry " +
                    (root / "outside.quarn").string() +
                    ": it does not name a file inside the index directory",
                "WARN quarn_core::concurrent: Failed to open existing sealed segment " + p +
                    "seg-3.quarn: invalid magic bytes",
                "WARN quarn_core::concurrent: Failed to open existing sealed segment " + p +
                    "seg-4.quarn: unsupported version 2",
            }));
  // Skipped names stay listed.
  EXPECT_EQ(read_file(dir / "manifest.idx"), listed);
}

TEST(SegmentDirectory, UnreadableManifestIsRebuiltAndAPartialSegmentSkipped) {
  struct Case {
    const char* name;
    std::optional<std::string> manifest;
  };
  const std::vector<Case> cases = {
      {"no manifest", std::nullopt},
      {"empty manifest", ""},
      {"foreign manifest", "SOMETHING_ELSE\nseg-9.quarn\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_segment(dir / "seg-10.quarn", {1, 2, 3});
    // A seal that died while writing: the header claims more than the file holds.
    write_segment(dir / "seg-20.quarn", {4, 5, 6});
    const std::string full = read_file(dir / "seg-20.quarn");
    // 64 + 8 bytes keep the header and the first offset-table entry only. The header still claims
    // three nodes, so the table alone runs past the end.
    write_file(dir / "seg-20.quarn", full.substr(0, 64 + 8));
    if (c.manifest) write_file(dir / "manifest.idx", *c.manifest);

    LogCapture capture;
    const auto loaded = load_segment_directory(dir.path());
    EXPECT_EQ(names_of(loaded), (std::vector<std::string>{"seg-10.quarn"})) << c.name;
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"WARN quarn_core::concurrent: Failed to open existing "
                                        "sealed segment " +
                                        (dir / "seg-20.quarn").string() + ": file too small"}))
        << c.name;
    // For a missing, empty or foreign manifest, the rewritten manifest lists both segment files
    // found. The damaged seg-20 is listed even though it was not opened.
    EXPECT_EQ(read_file(dir / "manifest.idx"), "QUARN_MANIFEST_V1\nseg-10.quarn\nseg-20.quarn\n")
        << c.name;
  }
}

TEST(SegmentDirectory, MissingDirectoryGivesNothingAndIsNotCreated) {
  TempDir root;
  // An absent directory yields no segments, and loading does not create the directory.
  EXPECT_TRUE(load_segment_directory(root / "absent").empty());
  EXPECT_FALSE(std::filesystem::exists(root / "absent"));
}

}  // namespace
}  // namespace quarn::vec
