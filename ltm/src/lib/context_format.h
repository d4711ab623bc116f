// Context formatting: one block of prompt text from recall results, an optional header line,
// one line per result rendered from a template, and an optional footer, kept within a token
// budget estimated at four bytes per token.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ltm/src/lib/error.h"
#include "ltm/src/lib/recall_query.h"

namespace quarn::ltm {

struct ContextOptions {
  // Placeholders: "{kind}", "{content}", "{score:.2}" (2 decimals), "{score}" (4 decimals).
  std::string template_text = "- [{kind}] {content} (score: {score:.2})";
  std::optional<std::string> header = "### Relevant Agent Memories:";
  std::optional<std::string> footer;
  std::uint64_t max_tokens = 1500;
};

// Estimated tokens of a text of `bytes` UTF-8 bytes: ceil(f32(bytes) · 0.25). tokens(0) = 0.
[[nodiscard]] std::uint64_t estimate_tokens(std::uint64_t bytes) noexcept;

// The score as plain decimal text with exactly `digits` digits after the point, rounded from
// the float's exact value ("0.50", "0.5000"); NaN is "NaN".
[[nodiscard]] std::string format_score(float score, int digits);

// The template with every "{kind}", then every "{content}", then every "{score:.2}", then every
// "{score}" replaced, each pass over the text the one before produced (so placeholder text
// inside the content is replaced by the later passes).
[[nodiscard]] std::string render_context_line(std::string_view template_text,
                                              const RecallResult& result);

// Rejects options no recall should run for: max_tokens 0 is InvalidInput
// "max_tokens must be greater than 0".
[[nodiscard]] Result<void> check_context_options(const ContextOptions& options);

// The context block. A non-empty header and a line feed always come first and use
// estimate_tokens(header + 1) of the budget. Each result's line then costs estimate_tokens of
// its length (its line feed is free); the first line that does not fit ends the lines. A
// non-empty footer follows, without a line feed, when it fits in what is left.
[[nodiscard]] std::string render_context(std::span<const RecallResult> results,
                                         const ContextOptions& options);

}  // namespace quarn::ltm
