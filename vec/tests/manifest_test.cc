// The manifest: exact text written, tolerances and errors when reading, the rebuild from the
// directory, and which names may be opened at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "vec/src/storage/segments/manifest.h"
#include "vec/tests/persist_test_util.h"

namespace quarn::vec {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Names = std::vector<std::string>;

// Folds manifest::read's result into one string: the error's text when it fails, "none" when it
// succeeds without a list (as when no manifest file exists), otherwise "list". Names are copied
// out only when a destination is passed, so one EXPECT checks both the outcome and the message.
std::string read_outcome(const std::filesystem::path& dir, Names* names = nullptr) {
  auto r = manifest::read(dir);
  if (!r) return r.error().to_string();
  if (!*r) return "none";
  if (names) *names = **r;
  return "list";
}

TEST(Manifest, WritesTheExactTextAndReadsItBack) {
  TempDir dir;
  // The list is unsorted ("seg-10" before "seg-2") and holds a duplicate, so the round trip shows
  // that write keeps the given order and count as they are.
  const Names names = {"seg-10.quarn", "seg-2.quarn", "seg-10.quarn"};
  ASSERT_TRUE(manifest::write(dir.path(), names));
  // The expected text is the magic line followed by one name per line, each line ending in a
  // single LF with no CR.
  EXPECT_EQ(read_file(dir / "manifest.idx"),
            "QUARN_MANIFEST_V1\nseg-10.quarn\nseg-2.quarn\nseg-10.quarn\n");
  Names back;
  EXPECT_EQ(read_outcome(dir.path(), &back), "list");
  EXPECT_EQ(back, names);  // duplicates stay
  // The temporary file was renamed away.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "manifest.idx");

  // An empty list still writes a file holding only the magic line, and reading it gives an empty
  // list rather than "none".
  ASSERT_TRUE(manifest::write(dir.path(), Names{}));
  EXPECT_EQ(read_file(dir / "manifest.idx"), "QUARN_MANIFEST_V1\n");
  EXPECT_EQ(read_outcome(dir.path(), &back), "list");
  EXPECT_TRUE(back.empty());
}

TEST(Manifest, ReadTolerancesAndErrors) {
  struct Case {
    const char* name;
    std::string text;
    std::string outcome;
    Names names;
  };
  // Names are trimmed of surrounding blanks, including the Unicode blanks in the third case, and
  // blank lines are dropped. The magic line must match byte for byte, though its line end is
  // optional. An empty file reports a corrupt entry, not a bad magic.
  const std::vector<Case> cases = {
      {"CR LF line ends", "QUARN_MANIFEST_V1\r\nseg-1.quarn\r\nseg-2.quarn\r\n", "list",
       {"seg-1.quarn", "seg-2.quarn"}},
      {"blank lines and surrounding blanks",
       "QUARN_MANIFEST_V1\n\n   \n  seg-1.quarn \t\n\t\nseg-2.quarn\n\n", "list",
       {"seg-1.quarn", "seg-2.quarn"}},
      {"Unicode blanks are trimmed too", "QUARN_MANIFEST_V1\n\xc2\xa0seg-1.quarn\xe3\x80\x80\n",
       "list", {"seg-1.quarn"}},
      {"inner blanks stay", "QUARN_MANIFEST_V1\nseg 1.quarn\n", "list", {"seg 1.quarn"}},
      {"no final line end", "QUARN_MANIFEST_V1\nseg-1.quarn", "list", {"seg-1.quarn"}},
      {"magic only, no line end", "QUARN_MANIFEST_V1", "list", {}},
      {"empty file", "", "corrupt manifest entry", {}},
      {"blank before the magic", " QUARN_MANIFEST_V1\nseg-1.quarn\n", "invalid manifest magic", {}},
      {"blank after the magic", "QUARN_MANIFEST_V1 \nseg-1.quarn\n", "invalid manifest magic", {}},
      {"other version", "QUARN_MANIFEST_V2\n", "invalid manifest magic", {}},
      {"empty first line", "\nQUARN_MANIFEST_V1\n", "invalid manifest magic", {}},
      {"name that is not UTF-8", "QUARN_MANIFEST_V1\nseg-\xff.quarn\n",
       "I/O error: stream did not contain valid UTF-8", {}},
  };
  TempDir dir;
  // One directory serves every case, and each write_file replaces the previous manifest. The names
  // vector is fresh each time, so a case that fails to read must leave it empty.
  for (const auto& c : cases) {
    write_file(dir / "manifest.idx", c.text);
    Names names;
    EXPECT_EQ(read_outcome(dir.path(), &names), c.outcome) << c.name;
    EXPECT_EQ(names, c.names) << c.name;
  }
  // With the manifest gone, reading is not an error; it yields no list.
  std::filesystem::remove(dir / "manifest.idx");
  EXPECT_EQ(read_outcome(dir.path()), "none");
}

TEST(Manifest, LongManifestsReadAcrossBufferBoundaries) {
  TempDir dir;
  Names names;
  // Each name has 13 digits, so each line is 23 characters plus LF (24 bytes). That makes about
  // 48000 bytes in all, enough to span many read buffers.
  for (int i = 0; i < 2000; ++i) names.push_back("seg-" + std::to_string(1000000000000 + i) + ".quarn");
  ASSERT_TRUE(manifest::write(dir.path(), names));
  Names back;
  ASSERT_EQ(read_outcome(dir.path(), &back), "list");
  EXPECT_EQ(back, names);
}

TEST(Manifest, RebuildListsQuarnFilesInByteOrderAndWritesThem) {
  TempDir dir;
  // Only names with a non-empty stem and the lowercase ".quarn" extension qualify: ".quarn",
  // "x.QUARN" and "seg-3.quarn.bak" are all left out.
  for (const char* f : {"seg-2.quarn", "seg-10.quarn", "notes.txt", ".quarn", "a.b.quarn",
                        "seg-3.quarn.bak", "index.wal", "manifest.idx", "x.QUARN"})
    write_file(dir / f, "x");
  std::filesystem::create_directory(dir / "sub.quarn");  // whatever its kind
  // The order is byte order, not numeric: "seg-10" sorts before "seg-2" because '1' < '2'. The
  // directory "sub.quarn" is listed like a file.
  const Names expected = {"a.b.quarn", "seg-10.quarn", "seg-2.quarn", "sub.quarn"};
  EXPECT_EQ(manifest::rebuild(dir.path()), expected);
  Names back;
  ASSERT_EQ(read_outcome(dir.path(), &back), "list");
  EXPECT_EQ(back, expected);
}

TEST(Manifest, RebuildOfADirectoryWithoutSegmentsWritesNothing) {
  TempDir dir;
  write_file(dir / "notes.txt", "x");
  // A directory with no segment files gives an empty list and leaves no manifest behind.
  EXPECT_TRUE(manifest::rebuild(dir.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "manifest.idx"));
  // A directory that does not exist also gives an empty list rather than an error.
  EXPECT_TRUE(manifest::rebuild(dir / "missing").empty());
}

TEST(Manifest, WriteFailureLeavesTheOldManifest) {
  TempDir dir;
  ASSERT_TRUE(manifest::write(dir.path(), Names{"seg-1.quarn"}));
  // A directory squatting on the temporary name makes its creation fail.
  std::filesystem::create_directory(dir / ("manifest." + std::to_string(::getpid()) + ".tmp"));
  auto r = manifest::write(dir.path(), Names{"seg-1.quarn", "seg-2.quarn"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "I/O error: Is a directory");
  // The failed write left the earlier one-entry manifest untouched.
  EXPECT_EQ(read_file(dir / "manifest.idx"), "QUARN_MANIFEST_V1\nseg-1.quarn\n");
}

TEST(Manifest, OnlyPlainNamesInsideTheDirectoryMayBeOpened) {
  struct Case {
    std::string name;
    bool inside;
  };
  // Only a single plain path component is accepted. "..quarn" passes despite its leading dots,
  // while absolute paths, "/" or "\\" separators, "." and "..", and an embedded NUL are all
  // rejected.
  const std::vector<Case> cases = {
      {"seg-1.quarn", true},
      {"..quarn", true},
      {"seg 1.quarn", true},
      {"/etc/passwd", false},
      {"../seg-1.quarn", false},
      {"sub/seg-1.quarn", false},
      {"..", false},
      {".", false},
      {"seg\\..\\x.quarn", false},
      {std::string("seg-1.quarn\0/../x", 17), false},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest::names_entry_inside(c.name), c.inside) << c.name;
}

}  // namespace
}  // namespace quarn::vec
