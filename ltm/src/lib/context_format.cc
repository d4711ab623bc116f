// Context formatting. Budget arithmetic is single-precision like the estimate it implements,
// so a block of a given length always costs the same number of tokens.
#include "ltm/src/lib/context_format.h"

#include <cmath>
#include <cstdio>

namespace quarn::ltm {

namespace {

// Replaces every non-overlapping `from` in `text`, left to right; inserted text is not
// searched again within the same pass.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Each search resumes at start, just past the previous match, so text inserted from `to` is
  // never searched again; replacing "ab" with "b" in "aab" gives "ab", not "b".
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

}  // namespace

std::uint64_t estimate_tokens(std::uint64_t bytes) noexcept {
  // Example: 10 bytes give 2.5, rounded up to 3 tokens; 8 bytes give exactly 2.
  return static_cast<std::uint64_t>(std::ceil(static_cast<float>(bytes) * 0.25F));
}

std::string format_score(float score, int digits) {
  if (std::isnan(score)) return "NaN";
  char buf[64];
  // snprintf returns the length the whole text needs, which may be more than the buffer holds; a
  // negative value means it failed, and the result is then empty.
  const int n = std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(score));
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  // This is reached only when the fixed-point text fills 64 characters; the second call gets one
  // extra byte for the terminator, and resize then drops it.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');  // a huge score
  std::snprintf(big.data(), big.size(), "%.*f", digits, static_cast<double>(score));
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string render_context_line(std::string_view template_text, const RecallResult& result) {
  std::string line = replace_all(template_text, "{kind}", kind_text(result.record.kind));
  line = replace_all(line, "{content}", result.record.content);
  line = replace_all(line, "{score:.2}", format_score(result.score, 2));
  return replace_all(line, "{score}", format_score(result.score, 4));
}

Result<void> check_context_options(const ContextOptions& options) {
  if (options.max_tokens == 0) {
    return std::unexpected(MemoryError::invalid_input("max_tokens must be greater than 0"));
  }
  return {};
}

std::string render_context(std::span<const RecallResult> results, const ContextOptions& options) {
  std::string out;
  std::uint64_t used = 0;
  if (options.header && !options.header->empty()) {
    out += *options.header;
    out += '\n';
    // The header's cost includes its line feed: a 30-byte header plus '\n' is 31 bytes, which is 8
    // tokens.
    used = estimate_tokens(out.size());
  }
  for (const RecallResult& result : results) {
    const std::string line = render_context_line(options.template_text, result);
    const std::uint64_t cost = estimate_tokens(line.size());
    // The loop breaks rather than skipping the line, so a shorter result further down is never
    // tried. With max_tokens 10 and 8 used, a 12-byte line (3 tokens) ends the list.
    if (used + cost > options.max_tokens) break;
    out += line;
    out += '\n';
    used += cost;
  }
  // The footer is judged on its own cost, so it can still be added after a result line was
  // refused.
  if (options.footer && !options.footer->empty() &&
      used + estimate_tokens(options.footer->size()) <= options.max_tokens) {
    out += *options.footer;
  }
  return out;
}

}  // namespace quarn::ltm
