// Text forms of MemoryKind and the lenient reading of stored kind texts.
#include "ltm/src/lib/memory_kind.h"

namespace quarn::ltm {

// The switch covers every enumerator. The final return serves only a value outside the enum, such
// as one produced by a cast, and then gives "episodic".
std::string_view kind_text(MemoryKind kind) noexcept {
  switch (kind) {
    case MemoryKind::Preference: return "preference";
    case MemoryKind::Fact: return "fact";
    case MemoryKind::Instruction: return "instruction";
    case MemoryKind::Context: return "context";
    case MemoryKind::Episodic: return "episodic";
  }
  return "episodic";
}

// Any other spelling, such as "Fact", falls to Episodic. So kind_text(kind_from_stored_text(t))
// gives back t only for the five exact lower-case names.
MemoryKind kind_from_stored_text(std::string_view text) noexcept {
  if (text == "fact") return MemoryKind::Fact;
  if (text == "context") return MemoryKind::Context;
  if (text == "preference") return MemoryKind::Preference;
  if (text == "instruction") return MemoryKind::Instruction;
  return MemoryKind::Episodic;
}

}  // namespace quarn::ltm
