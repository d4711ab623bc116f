// Argument binding: the positional tuple and keyword dict of a call matched to a MethodSpec's
// parameters, then typed access to each parameter that applies its declared default.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "py/src/lib/method_signature.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

class BoundArgs {
 public:
  // Fills parameters from `args` in order, then from `kwargs` by name. Raises TypeError with
  // the binding messages (too many positionals, unexpected or repeated keyword, missing
  // required parameters), each starting with `spec.qualified_name()`.
  [[nodiscard]] static PyResult<BoundArgs> bind(const MethodSpec& spec, PyObject* args,
                                                PyObject* kwargs);

  // The object passed for parameter `i`, nullptr when it was not given.
  [[nodiscard]] PyObject* object(std::size_t i) const { return values_[i].get(); }

  // Typed readers. When the argument is absent the declared default applies; a wrong type
  // raises TypeError "argument '<name>': ..." and other failures (OverflowError,
  // UnicodeEncodeError) pass unchanged. An explicit None is only taken by the optional_*
  // readers, which serve parameters declared with the default None.
  [[nodiscard]] PyResult<std::string> text(std::size_t i) const;
  [[nodiscard]] PyResult<std::optional<std::string>> optional_text(std::size_t i) const;
  [[nodiscard]] PyResult<std::int64_t> i64(std::size_t i) const;
  [[nodiscard]] PyResult<std::optional<std::int64_t>> optional_i64(std::size_t i) const;
  [[nodiscard]] PyResult<std::uint64_t> u64(std::size_t i) const;
  [[nodiscard]] PyResult<float> f32(std::size_t i) const;
  [[nodiscard]] PyResult<std::optional<float>> optional_f32(std::size_t i) const;
  [[nodiscard]] PyResult<bool> boolean(std::size_t i) const;
  // A dict (or subclass), or nullptr for None/absent; another type raises the named TypeError.
  [[nodiscard]] PyResult<PyObject*> optional_dict(std::size_t i) const;
  // The object of a parameter taking any value, or nullptr for None/absent.
  [[nodiscard]] PyResult<PyObject*> optional_object(std::size_t i) const;
  // The object of a required parameter taking any value.
  [[nodiscard]] PyResult<PyObject*> required_object(std::size_t i) const;

 private:
  explicit BoundArgs(const MethodSpec& spec) : spec_(&spec) {}

  template <typename T, typename Read>
  PyResult<T> read(std::size_t i, Read read) const;
  template <typename T, typename Read>
  PyResult<std::optional<T>> read_optional(std::size_t i, Read read) const;
  // The parameter's declaration; raises PanicException for an index the signature does not have.
  PyResult<const Param*> param(std::size_t i) const;

  const MethodSpec* spec_;
  std::array<PyRef, kMaxParams> values_{};
};

}  // namespace quarn::py
