// UTF-8 checks over ICU's decoding macros, which follow the Unicode recommendation for
// replacing ill-formed subsequences.
#include "ltm/src/lib/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace quarn::ltm {

// U8_NEXT moves i past one sequence and gives a negative c for an ill-formed one, so the first bad
// sequence returns false; an empty view returns true.
bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Well-formed input is copied whole, skipping the loop.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::string out;
  // The 8 spare bytes allow for a few replacements, each of which writes three bytes.
  out.reserve(bytes.size() + 8);
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // These are the UTF-8 bytes of U+FFFD; i has already moved past the ill-formed subpart.
      out += "\xEF\xBF\xBD";
    } else {
      // A sequence from start 3 to i 5 appends input bytes 3 and 4 unchanged.
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace quarn::ltm
