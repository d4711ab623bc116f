// Compact JSON text pieces written by hand so that journal payloads and stored maps come out
// byte for byte the same on every build: string escapes, shortest round-trip numbers.
#pragma once

#include <string>
#include <string_view>

namespace quarn::ltm {

// Appends `value` as a JSON string: '"' and '\' escaped with a backslash; control characters
// below 0x20 as \b \t \n \f \r or \u00xx (lower-case hex); every other byte as it is. Returns
// false (and appends nothing) when `value` is not well-formed UTF-8.
[[nodiscard]] bool append_json_string(std::string& out, std::string_view value);

// Appends the shortest decimal text that reads back to the same single-precision value, or
// null when it is not finite. A value whose shortest text looks like an integer gets ".0", so
// a reader sees a floating value and never confuses it with an integer.
void append_json_float(std::string& out, float value);

// As append_json_float, for double precision.
void append_json_double(std::string& out, double value);

}  // namespace quarn::ltm
