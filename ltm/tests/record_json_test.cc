// Journal payload JSON byte for byte, and the written and read forms of metadata maps.
#include "ltm/src/repository/record_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ltm/src/repository/map_json.h"

namespace quarn::ltm {
namespace {

// Pins the exact bytes of the journal payload: members in a fixed order, scope nulls written out,
// floats in the shortest form that reads back (0.1F as 0.1, 16777216 without exponent), NaN and
// both infinities as null, uint64 max in full, and escapes for quote, backslash and controls below
// 0x20, while DEL and é pass through raw.
TEST(RecordJsonTest, MembersInOrderWithExactNumbersAndEscapes) {
  MemoryRecord r;
  r.id = "r1";
  r.scope = MemoryScope{"t", "n", "a\"b", std::nullopt};
  r.kind = MemoryKind::Preference;
  r.content = "l1\nq\"\\\x01\x1f\b\f\t\r\x7f é";
  r.content_hash = {0, 255, 1, 2, 3, 4, 5, 6};
  r.embedding = {0.1F, 1.0F, -2.5F, 1e-7F, std::numeric_limits<float>::quiet_NaN(),
                 -std::numeric_limits<float>::infinity(), 3.4028235e38F, 16777216.0F};
  r.embedding_model = " m ";
  r.embedding_dims = 8;
  r.importance = 0.3F;
  // Timestamps are signed, so a negative creation time is written as -5 rather than rejected.
  r.created_at_ms = -5;
  r.updated_at_ms = 7;
  r.access_count = std::numeric_limits<std::uint64_t>::max();
  r.expires_at_ms = 99;
  r.status = MemoryStatus::Expired;
  r.revision = 2;
  r.metadata = {{"k", std::int64_t{1}}};
  // last_accessed_at_ms is never set in this record, so it comes out as null, and the unset source
  // map comes out as {}.
  EXPECT_EQ(record_json_or_empty(r),
            "{\"id\":\"r1\",\"scope\":{\"tenant_id\":\"t\",\"namespace\":\"n\",\"agent_id\":"
            "\"a\\\"b\",\"user_id\":null},\"kind\":\"preference\",\"content\":"
            "\"l1\\nq\\\"\\\\\\u0001\\u001f\\b\\f\\t\\r\x7f é\",\"content_hash\":[0,255,1,2,3,4,"
            "5,6],\"embedding\":[0.1,1,-2.5,1e-7,null,null,3.4028235e38,16777216],"
            "\"embedding_model\":\" m \",\"embedding_dims\":8,\"importance\":0.3,"
            "\"created_at_ms\":-5,\"updated_at_ms\":7,\"last_accessed_at_ms\":null,"
            "\"access_count\":18446744073709551615,\"expires_at_ms\":99,\"status\":\"expired\","
            "\"revision\":2,\"metadata\":{\"k\":1},\"source\":{}}");
}

// Any part that cannot be written fails the whole record: record_json gives no value, and the
// _or_empty form falls back to "{}" rather than a partial object.
TEST(RecordJsonTest, UnwritableRecordGivesEmptyObject) {
  MemoryRecord r;
  r.content = "bad \xC3";  // truncated UTF-8
  EXPECT_FALSE(record_json(r).has_value());
  EXPECT_EQ(record_json_or_empty(r), "{}");
  r.content = "ok";
  // Malformed raw JSON nested in source fails the record the same way that invalid UTF-8 in
  // content does.
  r.source = {{"raw", RawJson{"[1,"}}};
  EXPECT_EQ(record_json_or_empty(r), "{}");
}

// Doubles keep a fractional part or an exponent (1.0, not 1), so reading them back tells them
// apart from integers. Raw JSON is re-emitted compactly. An unparsable raw value, or a string that
// is not UTF-8, turns the whole map into "{}".
TEST(MapJsonTest, WritesEachValueKind) {
  struct Case {
    MetadataValue value;
    const char* json;
  };
  const Case cases[] = {
      {true, "{\"k\":true}"},
      {std::int64_t{-3}, "{\"k\":-3}"},
      {std::numeric_limits<std::uint64_t>::max(), "{\"k\":18446744073709551615}"},
      {1.0, "{\"k\":1.0}"},
      {0.1, "{\"k\":0.1}"},
      {1e300, "{\"k\":1e300}"},
      {std::nan(""), "{\"k\":null}"},
      {std::string("s\"\n"), "{\"k\":\"s\\\"\\n\"}"},
      {RawJson{"[1, {\"b\" : null}]"}, "{\"k\":[1,{\"b\":null}]}"},
      {RawJson{"[1,"}, "{}"},
      {std::string("\xFF"), "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_json_or_empty({{"k", c.value}}), c.json) << c.json;
  }
  EXPECT_EQ(map_json_or_empty({}), "{}");
}

// Exactly one object is accepted, with whitespace around it allowed. The number kind follows the
// literal: 1 is int64, 1.0 is double, and 9223372036854775808, one past int64's max, becomes
// uint64. null and arrays come back as compact RawJson. Trailing text, a second object, a
// non-object or empty input all give an empty map.
TEST(MapJsonTest, ReadsOneObjectOrNothing) {
  struct Case {
    const char* text;
    MetadataMap map;
  };
  const Case cases[] = {
      {"{\"a\":1}", {{"a", std::int64_t{1}}}},
      {"{\"a\":1.0}", {{"a", 1.0}}},
      {"{\"a\":-9223372036854775808}", {{"a", std::numeric_limits<std::int64_t>::min()}}},
      {"{\"a\":9223372036854775808}", {{"a", std::uint64_t{9223372036854775808ULL}}}},
      {"{\"a\":false,\"b\":\"x\"}", {{"a", false}, {"b", std::string("x")}}},
      {"{\"a\":null,\"b\":[1, {}]}", {{"a", RawJson{"null"}}, {"b", RawJson{"[1,{}]"}}}},
      {" \n{\"a\":\"\\u00e9\"} \t\n", {{"a", std::string("é")}}},
      {"{\"a\":1} x", {}},
      {"{\"a\":1}{}", {}},
      {"not json", {}},
      {"[1]", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_from_json(c.text), c.map) << c.text;
  }
}

// 5e-324 is the smallest subnormal double and must survive the text round trip, while "1", 1 and
// 1.0 must come back as three different kinds.
TEST(MapJsonTest, RoundTripKeepsKindsDistinct) {
  const MetadataMap map = {
      {"int", std::int64_t{1}},   {"float", 1.0},           {"bool", true},
      {"str", std::string("1")},  {"neg", std::int64_t{-7}}, {"tiny", 5e-324},
      {"big", std::uint64_t{18446744073709551615ULL}},
  };
  EXPECT_EQ(map_from_json(map_json_or_empty(map)), map);
}

}  // namespace
}  // namespace quarn::ltm
