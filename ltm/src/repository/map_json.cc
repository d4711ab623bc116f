// Map JSON: written by hand (stable bytes), read with nlohmann::json (tolerant of any valid
// JSON object). Reading never fails: text that is not one object gives an empty map, because a
// damaged metadata column must not make its record unreadable.
#include "ltm/src/repository/map_json.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "ltm/src/repository/json_text.h"

namespace quarn::ltm {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Writes one value's JSON text and reports whether it could be written. append_map_json writes
// into a scratch string first, so a false result never reaches the caller's output.
bool append_value(std::string& out, const MetadataValue& value) {
  return std::visit(
      Overloaded{
          [&](bool b) {
            out += b ? "true" : "false";
            return true;
          },
          [&](std::int64_t i) {
            out += std::to_string(i);
            return true;
          },
          [&](std::uint64_t u) {
            out += std::to_string(u);
            return true;
          },
          [&](double d) {
            append_json_double(out, d);
            return true;
          },
          [&](const std::string& s) { return append_json_string(out, s); },
          [&](const RawJson& raw) {
            // Parsing with exceptions off (third argument false) turns invalid text into a
            // discarded value instead of a throw. Re-dumping makes the text compact, so "[ 1, 2 ]"
            // is written as "[1,2]".
            const auto parsed = nlohmann::json::parse(raw.text, nullptr, false);
            if (parsed.is_discarded()) return false;
            // dump() throws when a string inside the parsed value is not valid UTF-8; that case is
            // reported as unwritable rather than escaping.
            try {
              out += parsed.dump();
            } catch (const nlohmann::json::exception&) {
              return false;
            }
            return true;
          },
      },
      value);
}

// Picks the alternative that matches the parsed JSON type, so a value read back from the column
// has the same kind it was written with.
MetadataValue from_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // Unsigned values up to INT64_MAX become signed, so 5 reads as int64 however the parser
      // tagged it. 9223372036854775808 (2^63) does not fit and stays uint64.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return u;
    }
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::string: return value.get<std::string>();
    // null, arrays and objects keep their compact text as RawJson, which append_value parses again
    // when writing.
    default: return RawJson{value.dump()};
  }
}

}  // namespace

bool append_map_json(std::string& out, const MetadataMap& map) {
  // Built in a local string and appended to `out` only after every entry succeeded, so a failure
  // halfway leaves `out` unchanged.
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) text += ',';
    first = false;
    if (!append_json_string(text, key)) return false;
    text += ':';
    if (!append_value(text, value)) return false;
  }
  text += '}';
  out += text;
  return true;
}

std::string map_json_or_empty(const MetadataMap& map) {
  std::string out;
  if (!append_map_json(out, map)) return "{}";
  return out;
}

std::optional<std::string> value_json(const MetadataValue& value) {
  std::string out;
  if (!append_value(out, value)) return std::nullopt;
  return out;
}

MetadataMap map_from_json(std::string_view text) {
  MetadataMap map;
  try {
    // With exceptions off, bad text gives a discarded value. The try block covers the later
    // conversions, and any exception clears the partly filled map, so the result is all entries or
    // none.
    const auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return map;
    for (const auto& [key, value] : parsed.items()) {
      // insert_or_assign overwrites any entry the map already holds for the key rather than
      // keeping the first.
      map.insert_or_assign(key, from_json_value(value));
    }
  } catch (const nlohmann::json::exception&) {
    map.clear();
  }
  return map;
}

}  // namespace quarn::ltm
