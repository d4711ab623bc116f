// MethodSpec: the declaration of one Python-visible method — class, name, parameters with the
// Python literals of their defaults. Binding, default values, error texts and the published
// __text_signature__ all derive from it, so a method is declared in exactly one place:
//
//   constexpr Param kSearchParams[] = {{"query"}, {"k"}, {"filter", "None"}};
//   constexpr MethodSpec kSearch{"Index", "search", kSearchParams};
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quarn::py {

// Most parameters any method takes; bound arguments live in a fixed array of this size.
inline constexpr std::size_t kMaxParams = 16;

struct Param {
  const char* name;
  // The default exactly as written in the text signature ("None", "100", "0.5", "\"fact\"",
  // "True"); nullptr for a required parameter. Required parameters come first.
  const char* default_literal = nullptr;

  [[nodiscard]] constexpr bool required() const { return default_literal == nullptr; }
  [[nodiscard]] constexpr bool defaults_to_none() const {
    return default_literal != nullptr && std::string_view(default_literal) == "None";
  }
};

enum class Receiver {
  Instance,     // published as "name($self, ...)"
  Static,       // published as "name(...)"
  Constructor,  // the class's own signature, "Class(...)"; `name` is "__new__"
};

struct MethodSpec {
  const char* class_name;
  const char* name;
  std::span<const Param> params;
  Receiver receiver = Receiver::Instance;

  [[nodiscard]] constexpr std::size_t required_count() const {
    std::size_t n = 0;
    for (const Param& p : params) n += p.required() ? 1 : 0;
    return n;
  }
  // "Index.search()": the first placeholder of every binding error.
  [[nodiscard]] std::string qualified_name() const;
  // "search($self, query, k, filter=None)\n--\n\n" — CPython reads __text_signature__ from a
  // docstring of this shape and shows the rest (empty here) as __doc__.
  [[nodiscard]] std::string signature_doc() const;
};

// The signature docstring of `Spec`, built once and kept for the life of the process (method
// tables and type specs keep the pointer).
template <const MethodSpec& Spec>
const char* signature_doc() {
  static const std::string doc = Spec.signature_doc();
  return doc.c_str();
}

}  // namespace quarn::py
