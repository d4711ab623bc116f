// The record filter of recall: scope with agent and user narrowing, status, expiry at the
// exact moment, strict metadata equality, inclusive creation-time bounds.
#include "ltm/src/lib/metadata_equality.h"
#include "ltm/src/lib/recall_filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace quarn::ltm {
namespace {

// Fixed clock passed as the now argument of recall_admits; the expiry rows sit at kNow - 1, kNow
// and kNow + 1, so a record stops being admitted at its expires_at_ms itself.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Wraps JSON text as a RawJson value; the cases expect comparison by parsed content, so whitespace
// inside an array does not matter, while text that fails to parse equals only identical raw text.
MetadataValue raw(const char* text) { return RawJson{text}; }

// Equality keeps JSON types apart: 1 and 1.0 differ, true and 1 differ, null and false differ. Yet
// a signed and an unsigned integer holding 5 are equal, and 0.0 equals -0.0 because floats compare
// by value.
TEST(MetadataEqualityTest, SameJsonTypeAndContentOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    MetadataValue a, b;
    bool equal;
  } cases[] = {
      {"integer vs float", std::int64_t{1}, 1.0, false},
      {"equal integers", std::int64_t{7}, std::int64_t{7}, true},
      {"signed and unsigned integer of one value", std::int64_t{5}, std::uint64_t{5}, true},
      {"negative vs huge unsigned", std::int64_t{-1}, std::uint64_t{UINT64_MAX}, false},
      {"equal floats", 1.5, 1.5, true},
      {"zero and negative zero", 0.0, -0.0, true},
      {"NaN never equal", nan, nan, false},
      {"case matters", std::string("en"), std::string("EN"), false},
      {"equal strings", std::string("en"), std::string("en"), true},
      {"string vs integer", std::string("1"), std::int64_t{1}, false},
      {"bool vs integer", true, std::int64_t{1}, false},
      {"equal booleans", false, false, true},
      {"different booleans", true, false, false},
      {"null equals null", raw("null"), raw("null"), true},
      {"null vs false", raw("null"), false, false},
      {"arrays element by element", raw("[1,\"a\"]"), raw("[1, \"a\"]"), true},
      {"array element integer vs float", raw("[1]"), raw("[1.0]"), false},
      {"array lengths differ", raw("[1]"), raw("[1,1]"), false},
      {"objects in any key order", raw("{\"a\":1,\"b\":[true]}"), raw("{\"b\":[true],\"a\":1}"), true},
      {"object member differs", raw("{\"a\":1}"), raw("{\"a\":1.0}"), false},
      {"object extra key", raw("{\"a\":1}"), raw("{\"a\":1,\"b\":2}"), false},
      {"raw scalar vs scalar", raw("3"), std::int64_t{3}, true},
      {"unreadable raw text equals only itself", raw("{oops"), raw("{oops"), true},
      {"unreadable raw vs value", raw("{oops"), std::string("{oops"), false},
  };
  // Each pair is checked in both argument orders, so the comparison must be symmetric, including
  // the mixed signed and unsigned rows where -1 must not match UINT64_MAX.
  for (const auto& c : cases) {
    EXPECT_EQ(metadata_values_equal(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(metadata_values_equal(c.b, c.a), c.equal) << c.name << " (swapped)";
  }
}

// Record that base_query admits unchanged: scope t/ns with agent-1 and user-1, active, no expiry
// set, created at 5000, and metadata of four JSON types so a row can target a string, an integer,
// a float or a boolean.
MemoryRecord base_record() {
  MemoryRecord r;
  r.id = "m1";
  r.scope = MemoryScope{"t", "ns", "agent-1", "user-1"};
  r.status = MemoryStatus::Active;
  r.created_at_ms = 5000;
  // ratio is stored as the float 1.0 and n as the integer 1, so an integer 1 filter rejects ratio
  // and a 1.0 filter rejects n.
  r.metadata = {{"lang", std::string("en")},
                {"n", std::int64_t{1}},
                {"ratio", 1.0},
                {"flag", true}};
  return r;
}

// Leaves agent_id and user_id empty, so only tenant and namespace must match until a row narrows
// by setting one of them.
RecallQuery base_query() {
  RecallQuery q;
  q.scope = MemoryScope{"t", "ns", std::nullopt, std::nullopt};
  return q;
}

// Each row applies one edit to a query and record that otherwise admit each other, and states the
// expected verdict for the one rule it probes.
TEST(RecallFilterTest, AdmitsOnlyMatchingRecords) {
  using Edit = std::function<void(RecallQuery&, MemoryRecord&)>;
  const struct {
    const char* name;
    Edit edit;
    bool admitted;
  } cases[] = {
      {"plain record", [](RecallQuery&, MemoryRecord&) {}, true},
      // Scope.
      {"other tenant", [](RecallQuery&, MemoryRecord& r) { r.scope.tenant_id = "u"; }, false},
      {"other namespace", [](RecallQuery&, MemoryRecord& r) { r.scope.namespace_ = "x"; }, false},
      {"query agent matches", [](RecallQuery& q, MemoryRecord&) { q.scope.agent_id = "agent-1"; }, true},
      {"query agent differs", [](RecallQuery& q, MemoryRecord&) { q.scope.agent_id = "agent-2"; }, false},
      {"query agent, record has none",
       [](RecallQuery& q, MemoryRecord& r) { q.scope.agent_id = "agent-1"; r.scope.agent_id.reset(); }, false},
      {"query user matches", [](RecallQuery& q, MemoryRecord&) { q.scope.user_id = "user-1"; }, true},
      {"query user differs", [](RecallQuery& q, MemoryRecord&) { q.scope.user_id = "user-9"; }, false},
      {"query without agent or user keeps any", [](RecallQuery&, MemoryRecord& r) { r.scope.agent_id = "zz"; }, true},
      // Status and expiry.
      {"pending", [](RecallQuery&, MemoryRecord& r) { r.status = MemoryStatus::Pending; }, false},
      {"deleted", [](RecallQuery&, MemoryRecord& r) { r.status = MemoryStatus::Deleted; }, false},
      {"expired status", [](RecallQuery&, MemoryRecord& r) { r.status = MemoryStatus::Expired; }, false},
      {"expires exactly now", [](RecallQuery&, MemoryRecord& r) { r.expires_at_ms = kNow; }, false},
      {"expired a moment ago", [](RecallQuery&, MemoryRecord& r) { r.expires_at_ms = kNow - 1; }, false},
      {"expires a moment from now", [](RecallQuery&, MemoryRecord& r) { r.expires_at_ms = kNow + 1; }, true},
      // Metadata.
      {"lang en", [](RecallQuery& q, MemoryRecord&) { q.filter_metadata = {{"lang", std::string("en")}}; }, true},
      {"lang EN", [](RecallQuery& q, MemoryRecord&) { q.filter_metadata = {{"lang", std::string("EN")}}; }, false},
      {"missing key", [](RecallQuery& q, MemoryRecord&) { q.filter_metadata = {{"topic", std::string("en")}}; }, false},
      {"filter on empty metadata",
       [](RecallQuery& q, MemoryRecord& r) { q.filter_metadata = {{"lang", std::string("en")}}; r.metadata.clear(); }, false},
      {"integer 1 vs stored 1.0", [](RecallQuery& q, MemoryRecord&) { q.filter_metadata = {{"ratio", std::int64_t{1}}}; }, false},
      {"float 1.0 vs stored 1.0", [](RecallQuery& q, MemoryRecord&) { q.filter_metadata = {{"ratio", 1.0}}; }, true},
      {"float 1.0 vs stored 1", [](RecallQuery& q, MemoryRecord&) { q.filter_metadata = {{"n", 1.0}}; }, false},
      {"boolean true", [](RecallQuery& q, MemoryRecord&) { q.filter_metadata = {{"flag", true}}; }, true},
      {"boolean vs integer 1", [](RecallQuery& q, MemoryRecord&) { q.filter_metadata = {{"flag", std::int64_t{1}}}; }, false},
      {"all entries must match",
       [](RecallQuery& q, MemoryRecord&) { q.filter_metadata = {{"lang", std::string("en")}, {"flag", false}}; }, false},
      // Creation-time bounds, inclusive.
      {"both bounds at created time",
       [](RecallQuery& q, MemoryRecord&) { q.created_after_ms = 5000; q.created_before_ms = 5000; }, true},
      {"created before lower bound", [](RecallQuery& q, MemoryRecord&) { q.created_after_ms = 5001; }, false},
      {"created after upper bound", [](RecallQuery& q, MemoryRecord&) { q.created_before_ms = 4999; }, false},
  };
  // A fresh query and record per row keep one row's edit from carrying into the next.
  for (const auto& c : cases) {
    RecallQuery q = base_query();
    MemoryRecord r = base_record();
    // The edit runs after both defaults are built, so a row states only its difference, e.g.
    // created_after_ms 5001 puts the lower bound one millisecond past created_at_ms 5000.
    c.edit(q, r);
    EXPECT_EQ(recall_admits(q, r, kNow), c.admitted) << c.name;
  }
}

}  // namespace
}  // namespace quarn::ltm
