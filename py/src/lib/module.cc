// Initialisation of the module `quarn`: creates the classes Index and MemoryStore (in that
// order), lists each in __all__ and sets it as an attribute. Nothing else is exported.
#include <Python.h>

#include "py/src/lib/call_path.h"
#include "py/src/lib/index_object.h"
#include "py/src/lib/memory_store_object.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {
namespace {

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "quarn",
    "",  // empty docstring
    -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Appends `name` to the module's __all__ (created when absent), then sets the attribute.
PyResult<void> add_class(PyObject* module, const char* name, const PyRef& type) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return raised();
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return raised();
  }
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) return raised();
  if (PyObject_SetAttrString(module, name, type.get()) < 0) return raised();
  return {};
}

PyResult<PyRef> create_module() {
  PyRef module = PyRef::steal(PyModule_Create(&g_module_def));
  if (!module) return raised();
  PyResult<PyRef> index = IndexObject::create_type();
  if (!index || !add_class(module.get(), "Index", *index)) return raised();
  PyResult<PyRef> store = MemoryStoreObject::create_type();
  if (!store || !add_class(module.get(), "MemoryStore", *store)) return raised();
  return module;
}

}  // namespace
}  // namespace quarn::py

PyMODINIT_FUNC PyInit_quarn() {
  using namespace quarn::py;
  // The module is made once per process; a later initialisation returns the same object.
  static PyObject* module = nullptr;
  if (module != nullptr) {
    Py_INCREF(module);
    return module;
  }
  PyObject* created = guarded([] { return create_module(); });
  if (created != nullptr) {
    module = created;
    Py_INCREF(module);  // the process keeps one reference for good
  }
  return created;
}
