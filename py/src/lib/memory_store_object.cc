// The MemoryStore class: type slots and method table; see memory_store_object.h.
#include "py/src/lib/memory_store_object.h"

#include <new>
#include <string>

#include "py/src/lib/call_path.h"
#include "py/src/lib/store_maintenance_methods.h"
#include "py/src/lib/store_method_specs.h"
#include "py/src/lib/store_query_methods.h"
#include "py/src/lib/store_write_methods.h"

namespace quarn::py {
namespace {

// Set by the first successful create_type() and read by type() and wrap(); wrap() allocates
// through it, so create_type() must have succeeded before any instance is made.
PyTypeObject* g_memory_store_type = nullptr;  // kept for the life of the process

// Installed as tp_new, so calling MemoryStore(...) from Python always raises TypeError "No
// constructor defined for MemoryStore"; instances come only from wrap().
PyObject* no_constructor(PyTypeObject* /*type*/, PyObject* /*args*/, PyObject* /*kwargs*/) {
  PyErr_SetString(PyExc_TypeError,
                  (std::string("No constructor defined for ") + MemoryStoreObject::kClassName)
                      .c_str());
  return nullptr;
}

// Memory from tp_alloc is never constructed or destroyed by C++ itself, so the two members built
// in wrap() are destroyed by hand before the memory is freed; the type is released last because
// each instance of a heap type holds a reference to it.
void dealloc(PyObject* object) {
  auto* self = reinterpret_cast<MemoryStoreObject*>(object);
  PyTypeObject* type = Py_TYPE(object);
  // Drops only this object's share of the store; a call in progress that holds its own shared_ptr
  // keeps the store alive.
  self->store.~shared_ptr();
  self->borrows.~atomic();
  type->tp_free(object);
  Py_DECREF(type);
}

// Shorthand for an instance method of this class, so each table row names only its spec and body.
template <const MethodSpec& Spec, InstanceBody<MemoryStoreObject> Body>
PyMethodDef method() {
  return instance_method<MemoryStoreObject, Spec, Body>();
}

// The table is static because CPython keeps the pointer for as long as the type lives; the
// all-null row ends it.
PyMethodDef* methods() {
  using namespace store_specs;
  static PyMethodDef table[] = {
      static_method<kOpen, store_open>(),
      method<kRemember, store_remember>(),
      method<kRememberBatch, store_remember_batch>(),
      method<kRecall, store_recall>(),
      method<kFormatContext, store_format_context>(),
      method<kBackup, store_backup>(),
      method<kGet, store_get>(),
      method<kUpdate, store_update>(),
      method<kForget, store_forget>(),
      method<kForgetBatch, store_forget_batch>(),
      method<kHealth, store_health>(),
      method<kVacuumTombstones, store_vacuum_tombstones>(),
      method<kRebuildIndex, store_rebuild_index>(),
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
}

}  // namespace

PyTypeObject* MemoryStoreObject::type() { return g_memory_store_type; }

PyResult<PyRef> MemoryStoreObject::create_type() {
  // Only the first call builds the class; later calls hand out the same object.
  if (g_memory_store_type == nullptr) {
    PyType_Slot slots[] = {
        {Py_tp_methods, methods()},
        {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        {0, nullptr},
    };
    // The basic size covers the C++ members so tp_alloc reserves room for them; with only the
    // default flags the class cannot be subclassed.
    PyType_Spec spec = {"builtins.MemoryStore", sizeof(MemoryStoreObject), 0, Py_TPFLAGS_DEFAULT,
                        slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return raised();
    g_memory_store_type = reinterpret_cast<PyTypeObject*>(type);  // never dropped
  }
  // Returns a new reference; the global keeps the one from PyType_FromSpec.
  return PyRef::borrow(reinterpret_cast<PyObject*>(g_memory_store_type));
}

PyResult<PyRef> MemoryStoreObject::wrap(std::shared_ptr<ltm::MemoryStore> store) {
  PyTypeObject* type = MemoryStoreObject::type();
  // The members are then built in place with placement new, mirrored by the explicit destructor
  // calls in dealloc.
  PyRef object = PyRef::steal(type->tp_alloc(type, 0));
  if (!object) return raised();
  auto* self = reinterpret_cast<MemoryStoreObject*>(object.get());
  new (&self->store) std::shared_ptr<ltm::MemoryStore>(std::move(store));
  // No call is in progress on a fresh instance.
  new (&self->borrows) std::atomic<std::uint64_t>(0);
  return object;
}

}  // namespace quarn::py
