// Trimming of Unicode white space (the White_Space property) from text that identifies a scope
// or must not be blank. Text is UTF-8; an ill-formed byte sequence counts as a non-space
// character, so it is never trimmed away.
#pragma once

#include <string_view>

namespace quarn::ltm {

// The part of `text` left after removing leading and trailing code points that carry the
// Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). The result is a view into `text`.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// True when `text` is empty after trimming.
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

}  // namespace quarn::ltm
