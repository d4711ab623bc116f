// Embedded interpreter for the binding's C++ tests; see python_env.h.
#include "py/tests/python_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace quarn::py::testing {
namespace {

// Serves as both globals and locals for every eval and run, so names defined by run stay visible
// to later evals.
PyObject* g_namespace = nullptr;

void start_python() {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  // The interpreter's home comes from the QUARN_PYTHON_HOME macro, so it can locate its standard
  // library.
  PyStatus status = PyConfig_SetBytesString(&config, &config.home, QUARN_PYTHON_HOME);
  // Initialises only if setting the home succeeded. The config is cleared on both paths, and any
  // failure exits the process.
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
  g_namespace = PyDict_New();
  // Code run with this dict as globals sees builtins only through "__builtins__".
  PyDict_SetItemString(g_namespace, "__builtins__", PyEval_GetBuiltins());
  // Appending the QUARN_PYTHON_SITE path makes numpy importable. The imports bind math and np in
  // the shared namespace for every expression.
  run("import sys\nsys.path.append(" + std::string("'") + QUARN_PYTHON_SITE +
      "')\nimport math\nimport numpy as np\n");
}

}  // namespace

PyRef eval(const std::string& expression) {
  // Py_eval_input accepts a single expression only. PyRun_String returns a new reference, hence
  // steal.
  return PyRef::steal(PyRun_String(expression.c_str(), Py_eval_input, g_namespace, g_namespace));
}

void run(const std::string& statements) {
  PyRef result =
      PyRef::steal(PyRun_String(statements.c_str(), Py_file_input, g_namespace, g_namespace));
  // Failing setup code is fatal: it prints the traceback and aborts, since later tests depend on
  // its definitions.
  if (!result) {
    PyErr_Print();
    std::abort();
  }
}

std::pair<std::string, std::string> take_error() {
  if (!PyErr_Occurred()) return {};
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising makes the value an exception instance and the type its class, so tp_name and str()
  // describe the real exception.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type);
  PyRef owned_value = PyRef::steal(value);
  PyRef owned_traceback = PyRef::steal(traceback);
  std::string name = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  // Keeps only the part after the last dot, so names compare as bare class names such as
  // "PanicException".
  if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
  PyRef text = PyRef::steal(PyObject_Str(value));
  // Falls back to "<unprintable>" when str() of the exception fails.
  std::string message = text ? PyUnicode_AsUTF8(text.get()) : "<unprintable>";
  return {name, message};
}

}  // namespace quarn::py::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The interpreter starts after gtest has parsed its flags and before any test runs.
  quarn::py::testing::start_python();
  return RUN_ALL_TESTS();
}
