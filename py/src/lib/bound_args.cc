// Argument binding and typed parameter access; see bound_args.h.
#include "py/src/lib/bound_args.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "py/src/lib/exceptions.h"
#include "py/src/lib/scalar_readers.h"

namespace quarn::py {
namespace {

// The separator is added before each name after the first: a comma only when there are more than
// two names, then " and " before the last name or a space otherwise. For ['a','b'] this gives 'a'
// and 'b'; for ['a','b','c'] it gives 'a', 'b', and 'c'.
std::string join_quoted_names(const std::vector<std::string_view>& names) {
  // The way CPython lists missing arguments: 'a' / 'a' and 'b' / 'a', 'b', and 'c'.
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ",";
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

// Reports the declared range from required_count() to params.size(). For example, with min 2, max
// 3 and 4 given, the message is "<qualified name> takes from 2 to 3 positional arguments but 4
// were given".
std::unexpected<PyRaised> too_many_positionals(const MethodSpec& spec, std::size_t given) {
  const std::size_t max = spec.params.size();
  const std::size_t min = spec.required_count();
  std::string message = spec.qualified_name() + " takes ";
  if (min == max) {
    message += std::to_string(max);
  } else {
    message += "from " + std::to_string(min) + " to " + std::to_string(max);
  }
  message += " positional arguments but " + std::to_string(given) +
             (given == 1 ? " was given" : " were given");
  return raise_type_error(message);
}

std::unexpected<PyRaised> bad_keyword(const MethodSpec& spec, const char* what, PyObject* key) {
  std::string name = spec.qualified_name();
  // %U inserts the key object's own text. Both callers reach this only after the key has passed
  // is_str. If formatting fails, that error stays set and raised() is still returned.
  PyRef message = PyRef::steal(PyUnicode_FromFormat("%s %s '%U'", name.c_str(), what, key));
  if (message) PyErr_SetObject(PyExc_TypeError, message.get());
  return raised();
}

// Defaults are the Python literals of the text signature, read back into native values.
bool parse_default(std::string_view literal, std::string& out) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  out = std::string(literal.substr(1, literal.size() - 2));
  return true;
}

// The whole literal must be consumed: "10" reads as 10, but "10.5" fails for an integer because
// parsing stops at '.'. A leading '-' fails for unsigned types.
template <typename Number>
bool parse_default(std::string_view literal, Number& out) {
  const char* end = literal.data() + literal.size();
  auto [ptr, ec] = std::from_chars(literal.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// For bool and std::string, the exact non-template overloads win over this template, so the
// template only serves integer and floating types.
bool parse_default(std::string_view literal, bool& out) {
  if (literal == "True" || literal == "False") {
    out = literal == "True";
    return true;
  }
  return false;
}

}  // namespace

PyResult<BoundArgs> BoundArgs::bind(const MethodSpec& spec, PyObject* args, PyObject* kwargs) {
  BoundArgs bound(spec);
  const std::size_t count = spec.params.size();
  // values_ is a fixed array of kMaxParams. The method-table helpers check this with
  // static_assert, but constructor_entry does not, so this runtime check keeps a longer
  // declaration from writing past the array.
  if (count > kMaxParams) return raise_panic(spec.qualified_name() + " declares too many parameters");

  // PyTuple_GET_SIZE does no type check, so `args` must be a tuple or nullptr; nullptr counts as
  // no positionals.
  const std::size_t given = args == nullptr ? 0 : static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  // This is checked before filling, so every positional index below stays inside values_.
  if (given > count) return too_many_positionals(spec, given);
  for (std::size_t i = 0; i < given; ++i) {
    bound.values_[i] = PyRef::borrow(PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i)));
  }

  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!is_str(key)) return raise_type_error(spec.qualified_name() + " keywords must be strings");
      // `count` serves as the "not found" marker for the linear name search.
      std::size_t index = count;
      for (std::size_t i = 0; i < count; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, spec.params[i].name) == 0) {
          index = i;
          break;
        }
      }
      if (index == count) return bad_keyword(spec, "got an unexpected keyword argument", key);
      // Dict keys are unique, so a slot is already filled only by a positional argument. For
      // example, search(q, 5, k=3) reports multiple values for 'k'.
      if (bound.values_[index]) return bad_keyword(spec, "got multiple values for argument", key);
      bound.values_[index] = PyRef::borrow(value);
    }
  }

  // All missing required parameters are collected in declaration order and reported in one error,
  // for example "missing 2 required positional arguments: 'query' and 'k'".
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < count; ++i) {
    if (spec.params[i].required() && !bound.values_[i]) missing.push_back(spec.params[i].name);
  }
  if (!missing.empty()) {
    return raise_type_error(spec.qualified_name() + " missing " + std::to_string(missing.size()) +
                            " required positional " +
                            (missing.size() == 1 ? "argument: " : "arguments: ") +
                            join_quoted_names(missing));
  }
  return bound;
}

PyResult<const Param*> BoundArgs::param(std::size_t i) const {
  // The check is against the declared parameters. Since bind keeps params.size() within
  // kMaxParams, every index that passes is valid in values_.
  if (i >= spec_->params.size()) {
    return raise_panic(spec_->qualified_name() + " has no parameter " + std::to_string(i));
  }
  return &spec_->params[i];
}

template <typename T, typename Read>
PyResult<T> BoundArgs::read(std::size_t i, Read read) const {
  PyResult<const Param*> p = param(i);
  if (!p) return raised();
  // A passed object goes to the reader. If the reader fails, the error is relabelled with the
  // parameter's name.
  if (PyObject* object = values_[i].get()) {
    PyResult<T> value = read(object);
    if (!value) return name_argument_error((*p)->name);
    return value;
  }
  // When the argument is absent, the declared literal is parsed into T. A required parameter, a
  // None default or an unparseable literal means the declaration and the reader disagree, so this
  // is a panic, not a caller error.
  T value{};
  if ((*p)->required() || (*p)->defaults_to_none() ||
      !parse_default(std::string_view((*p)->default_literal), value)) {
    return raise_panic(spec_->qualified_name() + ": parameter '" + (*p)->name +
                       "' has no usable default");
  }
  return value;
}

template <typename T, typename Read>
PyResult<std::optional<T>> BoundArgs::read_optional(std::size_t i, Read read) const {
  PyResult<const Param*> p = param(i);
  if (!p) return raised();
  // The declaration is checked before looking at the value, so misuse panics even when the
  // argument was not passed.
  if (!(*p)->defaults_to_none()) {
    return raise_panic(spec_->qualified_name() + ": parameter '" + (*p)->name +
                       "' is not declared with the default None");
  }
  PyObject* object = values_[i].get();
  // std::in_place with no arguments value-initializes the success value, which gives an empty
  // optional for both absent and explicit None.
  if (object == nullptr || object == Py_None) return PyResult<std::optional<T>>(std::in_place);
  PyResult<T> value = read(object);
  if (!value) return name_argument_error((*p)->name);
  return std::optional<T>(std::move(*value));
}

PyResult<std::string> BoundArgs::text(std::size_t i) const {
  return read<std::string>(i, read_text);
}
PyResult<std::optional<std::string>> BoundArgs::optional_text(std::size_t i) const {
  return read_optional<std::string>(i, read_text);
}
PyResult<std::int64_t> BoundArgs::i64(std::size_t i) const {
  return read<std::int64_t>(i, read_i64);
}
PyResult<std::optional<std::int64_t>> BoundArgs::optional_i64(std::size_t i) const {
  return read_optional<std::int64_t>(i, read_i64);
}
PyResult<std::uint64_t> BoundArgs::u64(std::size_t i) const {
  return read<std::uint64_t>(i, read_u64);
}
PyResult<float> BoundArgs::f32(std::size_t i) const { return read<float>(i, read_f32); }
PyResult<std::optional<float>> BoundArgs::optional_f32(std::size_t i) const {
  return read_optional<float>(i, read_f32);
}
PyResult<bool> BoundArgs::boolean(std::size_t i) const { return read<bool>(i, read_bool); }

PyResult<PyObject*> BoundArgs::optional_dict(std::size_t i) const {
  // is_dict is the only type check here; read_optional adds the argument name to its TypeError.
  auto as_dict = [](PyObject* object) -> PyResult<PyObject*> {
    if (!is_dict(object)) return raise_type_mismatch(object, "dict");
    return object;
  };
  PyResult<std::optional<PyObject*>> dict = read_optional<PyObject*>(i, as_dict);
  if (!dict) return raised();
  return dict->value_or(nullptr);
}

PyResult<PyObject*> BoundArgs::optional_object(std::size_t i) const {
  // This reader never fails, so read_optional can only fail on the declaration check.
  auto any = [](PyObject* object) -> PyResult<PyObject*> { return object; };
  PyResult<std::optional<PyObject*>> object = read_optional<PyObject*>(i, any);
  if (!object) return raised();
  return object->value_or(nullptr);
}

PyResult<PyObject*> BoundArgs::required_object(std::size_t i) const {
  PyResult<const Param*> p = param(i);
  if (!p) return raised();
  // After a successful bind, every required parameter is filled, so this only trips when the
  // body's index does not match a required declaration.
  if (!(*p)->required() || !values_[i]) {
    return raise_panic(spec_->qualified_name() + ": parameter '" + (*p)->name +
                       "' is not a required one");
  }
  return values_[i].get();
}

}  // namespace quarn::py
