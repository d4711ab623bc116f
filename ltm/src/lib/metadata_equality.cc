// Strict metadata equality. Scalars are compared directly; as soon as either side is a RawJson
// (null, array or object kept as text), both sides are read into JSON trees and compared by the
// same rules, because nlohmann's own operator== would equate 1 and 1.0.
#include "ltm/src/lib/metadata_equality.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace quarn::ltm {

namespace {

using Json = nlohmann::json;

// A negative signed value never equals an unsigned one; the sign check stops the cast from turning
// -1 into 2^64 − 1 and matching UINT64_MAX.
bool signed_equals_unsigned(std::int64_t s, std::uint64_t u) {
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

bool is_integer(const Json& j) { return j.is_number_integer(); }  // signed or unsigned

// Both sides are already known to be integers; mixed signedness goes through
// signed_equals_unsigned, so int64 5 and uint64 5 are equal.
bool integers_equal(const Json& a, const Json& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  if (a_unsigned) return signed_equals_unsigned(b.get<std::int64_t>(), a.get<std::uint64_t>());
  return signed_equals_unsigned(a.get<std::int64_t>(), b.get<std::uint64_t>());
}

bool json_equal(const Json& a, const Json& b) {
  // When either side is an integer, both must be, so 1 against 1.0 is false here before any type
  // comparison.
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return a.get<bool>() == b.get<bool>();
    // Plain double comparison: NaN equals nothing, and 0.0 equals -0.0.
    case Json::value_t::number_float: return a.get<double>() == b.get<double>();
    case Json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Sizes already match, so finding every key of a in b with an equal value proves equality
      // whatever the key order.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(it.value(), *other)) return false;
      }
      return true;
    }
    default: return false;  // binary and discarded values never come from metadata
  }
}

// The value as a JSON tree; nullopt for RawJson text that is not JSON.
std::optional<Json> to_json(const MetadataValue& v) {
  // The case numbers follow the alternative order of MetadataValue (bool, int64, uint64, double,
  // string, RawJson); reordering that variant breaks this switch.
  switch (v.index()) {
    case 0: return Json(std::get<bool>(v));
    case 1: return Json(std::get<std::int64_t>(v));
    case 2: return Json(std::get<std::uint64_t>(v));
    case 3: return Json(std::get<double>(v));
    case 4: return Json(std::get<std::string>(v));
    default: {
      // With no callback and exceptions off, bad text gives a discarded value instead of throwing.
      Json parsed = Json::parse(std::get<RawJson>(v).text, nullptr, false);
      if (parsed.is_discarded()) return std::nullopt;
      return parsed;
    }
  }
}

bool scalars_equal(const MetadataValue& a, const MetadataValue& b) {
  // Signed and unsigned integers are handled first because their variant indexes differ yet they
  // may still be equal.
  if (const auto* s = std::get_if<std::int64_t>(&a)) {
    if (const auto* t = std::get_if<std::int64_t>(&b)) return *s == *t;
    if (const auto* u = std::get_if<std::uint64_t>(&b)) return signed_equals_unsigned(*s, *u);
    return false;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&a)) {
    if (const auto* t = std::get_if<std::uint64_t>(&b)) return *u == *t;
    if (const auto* s = std::get_if<std::int64_t>(&b)) return signed_equals_unsigned(*s, *u);
    return false;
  }
  // Differing alternatives are unequal from here on, so bool true against int64 1 is false.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<bool>(&a)) return *x == std::get<bool>(b);
  if (const auto* x = std::get_if<double>(&a)) return *x == std::get<double>(b);
  return std::get<std::string>(a) == std::get<std::string>(b);
}

}  // namespace

bool metadata_values_equal(const MetadataValue& a, const MetadataValue& b) {
  const bool a_raw = std::holds_alternative<RawJson>(a);
  const bool b_raw = std::holds_alternative<RawJson>(b);
  // With no RawJson on either side, no JSON parsing is needed.
  if (!a_raw && !b_raw) return scalars_equal(a, b);
  const std::optional<Json> ja = to_json(a);
  const std::optional<Json> jb = to_json(b);
  // Unparsable text equals only identical unparsable text; a scalar against unparsable text is
  // false.
  if (!ja || !jb) {
    return a_raw && b_raw && std::get<RawJson>(a).text == std::get<RawJson>(b).text;
  }
  return json_equal(*ja, *jb);
}

bool metadata_matches(const MetadataMap& filter, const MetadataMap& metadata) {
  // Only the filter's keys are checked, so extra metadata keys are ignored and an empty filter
  // returns true.
  for (const auto& [key, expected] : filter) {
    auto found = metadata.find(key);
    if (found == metadata.end() || !metadata_values_equal(expected, found->second)) return false;
  }
  return true;
}

}  // namespace quarn::ltm
