// Unicode White_Space trimming over UTF-8, with the property taken from ICU so that the set
// follows the Unicode data the system is built with rather than a hand-kept table.
#include "ltm/src/lib/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quarn::ltm {

namespace {

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t begin = -1;  // start of the first non-space code point
  std::int64_t end = 0;     // end of the last non-space code point
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);  // ill-formed input gives c < 0
    if (!is_white_space(c)) {
      if (begin < 0) begin = start;
      end = i;
    }
  }
  if (begin < 0) return text.substr(0, 0);
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

}  // namespace quarn::ltm
