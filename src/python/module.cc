// The native core of the Python package `corvane`.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "common/build_info.h"

namespace {

int exec_module(PyObject* module) {
  return PyModule_AddStringConstant(module, "__version__", corvane::build::kVersion);
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "_internal", "The native core of corvane.", 0, nullptr, g_slots, nullptr, nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__internal() { return PyModuleDef_Init(&g_module); }
