// MemoryKind: what sort of memory a record holds. The text form (lower-case name) is what the
// database, the journal JSON and context formatting use.
#pragma once

#include <string_view>

namespace quarn::ltm {

enum class MemoryKind { Preference, Fact, Instruction, Context, Episodic };

// "preference", "fact", "instruction", "context" or "episodic".
[[nodiscard]] std::string_view kind_text(MemoryKind kind) noexcept;

// Kind of a stored text: "fact", "context", "preference" and "instruction" (exact, case
// sensitive) give those kinds; every other text, "episodic" included, gives Episodic.
[[nodiscard]] MemoryKind kind_from_stored_text(std::string_view text) noexcept;

}  // namespace quarn::ltm
