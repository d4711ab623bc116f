// Sealed segment files: the exact bytes the writer produces, validation on open, and the node
// accessors on damaged files.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <optional>
#include <string>
#include <vector>

#include "vec/src/storage/segments/sealed_segment.h"
#include "vec/src/storage/segments/segment_writer.h"
#include "vec/tests/persist_test_util.h"

namespace quarn::vec {
namespace {

using testing::get_u32;
using testing::get_u64;
using testing::put_f32;
using testing::put_u32;
using testing::put_u64;
using testing::put_u8;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Header bytes with the given fields; reserved bytes zero.
std::string header(std::uint32_t node_count, std::uint32_t dims, std::uint32_t version = 1,
                   std::uint32_t extra_blocks = 0, std::uint8_t extra_flag = 0,
                   const std::string& magic = "QUARNSEG") {
  // The layout is 8 magic bytes, then version, node count and dimensions. The fixed values 16 and
  // 32 are read back as m and m0. After the extra-block count comes one flag byte, then zero
  // padding: 8 + 24 + 1 + 31 = 64 bytes.
  std::string s = magic;
  put_u32(s, version);
  put_u32(s, node_count);
  put_u32(s, dims);
  put_u32(s, 16);
  put_u32(s, 32);
  put_u32(s, extra_blocks);
  put_u8(s, extra_flag);
  s.append(31, '\0');
  return s;
}

// A level-0 record with one empty neighbour list.
std::string record(std::uint64_t id, const std::vector<float>& v) {
  // The record holds a u64 id, a u32 level of 0, and a u32 count of 0 for the level-0 neighbour
  // list, followed by the floats. That is 16 + 4 * dims bytes.
  std::string s;
  put_u64(s, id);
  put_u32(s, 0);
  put_u32(s, 0);
  for (float f : v) put_f32(s, f);
  return s;
}

// Collapses a result to "ok" or its error text, so cases can list the expected outcome as one
// string.
std::string error_text(const std::expected<SealedSegment, SegmentError>& r) {
  return r ? "ok" : r.error().to_string();
}

TEST(SegmentWriter, WritesTheExactLayoutOfThreeVectors) {
  TempDir dir;
  const auto path = dir / "seg-1.quarn";
  auto writer = SegmentWriter::create(path, 4);
  ASSERT_TRUE(writer);
  const std::vector<std::vector<float>> vectors = {
      {1.0f, 2.0f, 3.0f, 4.0f}, {-1.5f, 0.0f, 0.25f, 8.0f}, {9.0f, 9.5f, -9.0f, 1e-3f}};
  const std::vector<std::uint64_t> ids = {7, 3, 0xFFFFFFFFFFFFFFFFull};
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(writer->add(ids[i], vectors[i]));
  ASSERT_TRUE(writer->finish());

  // Each four-dimensional record takes 16 + 16 = 32 bytes, so the table's offsets, relative to the
  // node area, are 0, 32 and 64. The total is 64 header + 24 table + 96 records = 184 bytes, and
  // the node area starts at 88.
  std::string expected = header(3, 4);
  put_u64(expected, 0);
  put_u64(expected, 32);
  put_u64(expected, 64);
  for (std::size_t i = 0; i < 3; ++i) expected += record(ids[i], vectors[i]);
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.size(), 184u);
  EXPECT_EQ(bytes, expected);

  auto seg = SealedSegment::open(path);
  ASSERT_TRUE(seg) << seg.error().to_string();
  EXPECT_EQ(seg->node_count(), 3u);
  EXPECT_EQ(seg->dims(), 4u);
  EXPECT_EQ(seg->m(), 16u);
  EXPECT_EQ(seg->m0(), 32u);
  EXPECT_EQ(seg->node_area_start(), 88u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seg->node_id(i), ids[i]);
    auto v = seg->node_vector(i);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::vector<float>(v->begin(), v->end()), vectors[i]);
    // Viewed in place: the span points into the map, not into a copy.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v->data()) % alignof(float), 0u);
  }
  // An index equal to node_count is out of range: node_id gives nullopt and node_vector an error.
  EXPECT_EQ(seg->node_id(3), std::nullopt);
  EXPECT_FALSE(seg->node_vector(3));
}

TEST(SegmentWriter, RejectsAVectorOfTheWrongLengthAndKeepsNothing) {
  TempDir dir;
  auto writer = SegmentWriter::create(dir / "s.quarn", 4);
  ASSERT_TRUE(writer);
  auto r = writer->add(1, std::vector<float>{1, 2, 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "dimension mismatch");
  ASSERT_TRUE(writer->finish());
  // The rejected add leaves no trace. The finished file is a bare header with count 0 and no
  // table.
  EXPECT_EQ(read_file(dir / "s.quarn"), header(0, 4));
}

TEST(SegmentWriter, NodesAboveLevelZeroKeepTheirListsAndStayReadable) {
  TempDir dir;
  auto writer = SegmentWriter::create(dir / "g.quarn", 2);
  ASSERT_TRUE(writer);
  const std::vector<std::vector<std::uint32_t>> layers = {{1, 2, 3}, {4}};
  ASSERT_TRUE(writer->add(10, std::vector<float>{1, 2}, layers));
  ASSERT_TRUE(writer->add(11, std::vector<float>{3, 4}));
  ASSERT_TRUE(writer->finish());
  const std::string bytes = read_file(dir / "g.quarn");
  // Record 0: id, level 1, [3: 1 2 3], [1: 4], 2 floats = 8+4+16+8+8 = 44 bytes.
  EXPECT_EQ(get_u64(bytes, 64 + 8), 44u);
  // The node area starts at 64 + 2 * 8 = 80. Skipping record 0's 8-byte id reaches its level,
  // which is 1.
  EXPECT_EQ(get_u32(bytes, 80 + 8), 1u);
  auto seg = SealedSegment::open(dir / "g.quarn");
  ASSERT_TRUE(seg);
  auto v0 = seg->node_vector(0);
  auto v1 = seg->node_vector(1);
  ASSERT_TRUE(v0 && v1);
  EXPECT_EQ(std::vector<float>(v0->begin(), v0->end()), (std::vector<float>{1, 2}));
  EXPECT_EQ(std::vector<float>(v1->begin(), v1->end()), (std::vector<float>{3, 4}));
  EXPECT_EQ(seg->node_id(1), 11u);
}

TEST(SealedSegment, ValidatesInTheDocumentedOrder) {
  // The layout is a header for one two-dimensional node, a single table entry pointing at offset
  // 0, and a 24-byte record.
  const std::string one_node = header(1, 2) + std::string(8, '\0') + record(5, {1, 2});
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "file too small"},
      {"63 bytes", header(0, 4).substr(0, 63), "file too small"},
      {"size checked before magic", std::string(63, 'x'), "file too small"},
      {"empty segment of 64 bytes", header(0, 4), "ok"},
      {"wrong magic", header(0, 4, 1, 0, 0, "QUARNSEH"), "invalid magic bytes"},
      {"version 2", header(0, 4, 2), "unsupported version 2"},
      {"version 0", header(0, 4, 0), "unsupported version 0"},
      {"table longer than the file", header(3, 4) + std::string(16, '\0'), "file too small"},
      {"table without room for a record's id and level",
       header(1, 2) + std::string(8, '\0') + std::string(11, '\0'), "file too small"},
      {"table and the first id and level", header(1, 2) + std::string(8, '\0') + std::string(12, '\0'),
       "ok"},
      {"extra area counted when flagged", header(1, 2, 1, 1, 1) + std::string(8 + 12, '\0'),
       "file too small"},
      {"extra area ignored when not flagged", header(1, 2, 1, 1, 0) + std::string(8 + 12, '\0'),
       "ok"},
      {"complete one-node segment", one_node, "ok"},
  };
  TempDir dir;
  // Open validates only the header, the table and each first id-and-level, as in the 84-byte case
  // (64 + 8 + 12). An extra area is counted only when the flag is set, and vectors are checked
  // later by node_vector.
  for (const auto& c : cases) {
    const auto path = dir / "case.quarn";
    write_file(path, c.bytes);
    EXPECT_EQ(error_text(SealedSegment::open(path)), c.expected) << c.name;
    // The same validation on a byte range mapped by someone else.
    if (c.bytes.size() >= 1) {
      // Copying into u64 storage gives the 8-byte alignment a memory map would provide. The span
      // keeps the exact byte count although the buffer is rounded up to a multiple of 8.
      std::vector<std::uint64_t> aligned((c.bytes.size() + 7) / 8);
      std::memcpy(aligned.data(), c.bytes.data(), c.bytes.size());
      auto viewed = SealedSegment::view(
          {reinterpret_cast<const std::byte*>(aligned.data()), c.bytes.size()});
      EXPECT_EQ(error_text(viewed), c.expected) << c.name << " (view)";
    }
  }
}

TEST(SealedSegment, MissingFileIsAnIoError) {
  TempDir dir;
  EXPECT_EQ(error_text(SealedSegment::open(dir / "absent.quarn")),
            "I/O error: No such file or directory");
}

// Damaged node records: the accessors report them and never read outside the file.
TEST(SealedSegment, DamagedNodesAreReportedNotRead) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::uint64_t> id0;
    const char* vector0;  // error text, or "ok"
  };
  auto table = [](std::uint64_t off) {
    std::string s;
    put_u64(s, off);
    return s;
  };
  const std::string rec = record(42, {1, 2});
  // The record id 42 is followed by its level and a neighbour count, with nothing else after them.
  std::string level_huge;  // level 2^32 - 1 with empty blocks running off the end
  put_u64(level_huge, 42);
  put_u32(level_huge, 0xFFFFFFFF);
  put_u32(level_huge, 0);
  std::string block_too_long;  // one block claiming 2^32 - 1 neighbours
  put_u64(block_too_long, 42);
  put_u32(block_too_long, 0);
  put_u32(block_too_long, 0xFFFFFFFF);
  // The record is 24 bytes. An offset of 16 leaves only the 8 float bytes, which node_id still
  // reads as an id. Offset 1 yields an unaligned id but no vector. An offset near 2^64 must be
  // refused rather than wrapping when added to a length.
  const std::vector<Case> cases = {
      {"intact", header(1, 2) + table(0) + rec, 42, "ok"},
      {"vector cut short", header(1, 2) + table(0) + rec.substr(0, rec.size() - 1), 42,
       "file too small"},
      {"offset past the end", header(1, 2) + table(1ull << 40) + rec, std::nullopt,
       "file too small"},
      {"offset near 2^64", header(1, 2) + table(~0ull - 3) + rec, std::nullopt, "file too small"},
      {"offset leaves 8 bytes: id but no level", header(1, 2) + table(16) + rec,
       get_u64(rec, 16), "file too small"},
      {"unaligned record", header(1, 2) + table(1) + rec + std::string(3, '\0'),
       get_u64(rec + std::string(3, '\0'), 1), "file too small"},
      {"levels running off the end", header(1, 2) + table(0) + level_huge, 42, "file too small"},
      {"neighbour block too long", header(1, 2) + table(0) + block_too_long + std::string(8, '\0'),
       42, "file too small"},
      {"extra flag set", header(1, 2, 1, 0, 1) + table(0) + rec, 42, "dimension mismatch"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir / "n.quarn";
    write_file(path, c.bytes);
    auto seg = SealedSegment::open(path);
    // Every case opens, since damage inside records is found only when an accessor reaches it.
    ASSERT_TRUE(seg) << c.name << ": " << seg.error().to_string();
    EXPECT_EQ(seg->node_id(0), c.id0) << c.name;
    auto v = seg->node_vector(0);
    // A failing node_vector reports an error instead of returning a span past the mapped bytes.
    EXPECT_EQ(v ? std::string("ok") : v.error().to_string(), c.vector0) << c.name;
  }
}

TEST(SegmentError, DisplayTexts) {
  EXPECT_EQ(SegmentError::bad_magic().to_string(), "invalid magic bytes");
  EXPECT_EQ(SegmentError::unsupported_version(7).to_string(), "unsupported version 7");
  EXPECT_EQ(SegmentError::io("disk gone").to_string(), "I/O error: disk gone");
  // Every size problem, from a short file to a bad offset or an overlong block, surfaces as this
  // one text.
  EXPECT_EQ(SegmentError::truncated().to_string(), "file too small");
  EXPECT_EQ(SegmentError::dimension_mismatch().to_string(), "dimension mismatch");
}

}  // namespace
}  // namespace quarn::vec
