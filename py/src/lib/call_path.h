// The path every Python call takes into the module: bind the arguments by the method's
// declaration, check and borrow `self`, run the method body, and make sure no C++ exception or
// error-without-exception ever reaches CPython (those become PanicException).
//
// A method is one declaration plus one body:
//   constexpr MethodSpec kSearch{"Index", "search", kSearchParams};
//   PyResult<PyRef> search(IndexObject& self, const BoundArgs& args);
//   ... instance_method<IndexObject, kSearch, search>() in the class's method table.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "py/src/lib/bound_args.h"
#include "py/src/lib/exceptions.h"
#include "py/src/lib/method_signature.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

// Runs `body` (returning PyResult<PyRef>) and hands its object to CPython, or nullptr with an
// exception set. Stray C++ exceptions and failures without an exception become PanicException.
template <typename Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    PyResult<PyRef> result = std::forward<Body>(body)();
    if (result && *result) return result->release();
    if (result) raise_panic("method returned no object");
    if (!PyErr_Occurred()) raise_panic("method failed without setting an exception");
    return nullptr;
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("unknown C++ exception");
  }
  return nullptr;
}

// A shared borrow of an object for the duration of one call. Borrows are only ever shared, so
// concurrent calls never fail for being borrowed; the count records calls in progress.
class SharedBorrow {
 public:
  explicit SharedBorrow(std::atomic<std::uint64_t>& count) noexcept : count_(count) {
    count_.fetch_add(1, std::memory_order_acquire);
  }
  ~SharedBorrow() { count_.fetch_sub(1, std::memory_order_release); }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

 private:
  std::atomic<std::uint64_t>& count_;
};

// Runs `work` with the interpreter lock released and takes it back on every way out. `work`
// must not touch any Python object.
template <typename Work>
auto without_gil(Work&& work) -> std::invoke_result_t<Work> {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return std::forward<Work>(work)();
}

// `self` as an `Obj` (Obj::type() is its class), else TypeError.
template <typename Obj>
PyResult<Obj*> downcast(PyObject* self) {
  if (self != nullptr && PyObject_TypeCheck(self, Obj::type())) return reinterpret_cast<Obj*>(self);
  return raise_type_error(std::string("method of ") + Obj::kClassName + " called on '" +
                          (self == nullptr ? "NULL" : Py_TYPE(self)->tp_name) + "' object");
}

template <typename Obj>
using InstanceBody = PyResult<PyRef> (*)(Obj& self, const BoundArgs& args);
using StaticBody = PyResult<PyRef> (*)(const BoundArgs& args);
using ConstructorBody = PyResult<PyRef> (*)(PyTypeObject* type, const BoundArgs& args);

template <typename Obj, const MethodSpec& Spec, InstanceBody<Obj> Body>
PyObject* instance_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyResult<PyRef> {
    PyResult<BoundArgs> bound = BoundArgs::bind(Spec, args, kwargs);
    if (!bound) return raised();
    PyResult<Obj*> object = downcast<Obj>(self);
    if (!object) return raised();
    SharedBorrow borrow((*object)->borrows);
    return Body(**object, *bound);
  });
}

template <const MethodSpec& Spec, StaticBody Body>
PyObject* static_entry(PyObject* /*self*/, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyResult<PyRef> {
    PyResult<BoundArgs> bound = BoundArgs::bind(Spec, args, kwargs);
    if (!bound) return raised();
    return Body(*bound);
  });
}

// For the tp_new slot of a class with a constructor.
template <const MethodSpec& Spec, ConstructorBody Body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyResult<PyRef> {
    PyResult<BoundArgs> bound = BoundArgs::bind(Spec, args, kwargs);
    if (!bound) return raised();
    return Body(type, *bound);
  });
}

template <typename Function>
PyCFunction as_pycfunction(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Method table rows. Every method takes an arguments tuple and a keyword dict.
template <typename Obj, const MethodSpec& Spec, InstanceBody<Obj> Body>
PyMethodDef instance_method() {
  static_assert(Spec.receiver == Receiver::Instance);
  static_assert(Spec.params.size() <= kMaxParams);
  return {Spec.name, as_pycfunction(&instance_entry<Obj, Spec, Body>),
          METH_VARARGS | METH_KEYWORDS, signature_doc<Spec>()};
}

template <const MethodSpec& Spec, StaticBody Body>
PyMethodDef static_method() {
  static_assert(Spec.receiver == Receiver::Static);
  static_assert(Spec.params.size() <= kMaxParams);
  return {Spec.name, as_pycfunction(&static_entry<Spec, Body>),
          METH_VARARGS | METH_KEYWORDS | METH_STATIC, signature_doc<Spec>()};
}

}  // namespace quarn::py
