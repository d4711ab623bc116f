// Hand-written JSON text: escapes and shortest round-trip floating-point text.
#include "ltm/src/repository/json_text.h"

#include <charconv>
#include <cmath>

#include "ltm/src/lib/utf8.h"

namespace quarn::ltm {

namespace {

// `mark_float` appends ".0" to integral-looking text. Map values need it so that a float
// read back stays a float (an integer never equals a float); record fields such as the
// embedding are known to be floats and keep the plain shortest text.
template <typename F>
void append_floating(std::string& out, F value, bool mark_float) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  // to_chars writes exponents as "e-07" / "e+38"; the shortest text is "e-7" / "e38".
  std::string text(buffer, static_cast<std::size_t>(end - buffer));
  if (const auto e = text.find('e'); e != std::string::npos) {
    std::size_t digits = e + 1;
    if (digits < text.size() && text[digits] == '+') text.erase(digits, 1);
    if (digits < text.size() && text[digits] == '-') ++digits;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  }
  out += text;
  if (mark_float && text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace

bool append_json_string(std::string& out, std::string_view value) {
  if (!is_valid_utf8(value)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return true;
}

void append_json_float(std::string& out, float value) { append_floating(out, value, false); }

void append_json_double(std::string& out, double value) { append_floating(out, value, true); }

}  // namespace quarn::ltm
