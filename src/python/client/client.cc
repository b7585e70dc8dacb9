#include "python/client/client.h"

#include "python/panic.h"

namespace corvane::python {
namespace {

// What a Client holds; the configuration, REST agent and job-service
// client join it with the operations that use them.
struct ClientState {};
using ClientObject = NativeObject<ClientState>;

PyObject* client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard(
      [&]() -> PyObject* {
        static const char* const kParameters[] = {"profile", "api_key", "client_timeout", "config_file_path",
                                                  nullptr};
        PyObject* profile = Py_None;
        PyObject* api_key = Py_None;
        PyObject* client_timeout = Py_None;
        PyObject* config_file_path = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOO:Client", const_cast<char**>(kParameters), &profile,
                                         &api_key, &client_timeout, &config_file_path)) {
          return nullptr;
        }
        PyRef self = PyRef::steal(type->tp_alloc(type, 0));
        if (!self) return nullptr;
        ClientObject::emplace(self.get(), ClientState{});
        return self.release();
      },
      static_cast<PyObject*>(nullptr));
}

const PyType_Slot kSlots[] = {{Py_tp_new, reinterpret_cast<void*>(&client_new)}};

const ClassDefinition kDefinition{
    .name = "Client",
    .module = "corvane",
    .doc = "Client(profile=None, api_key=None, client_timeout=None, config_file_path=None)\n--\n\n"
           "A client for the Corvane API.",
    .items = {.slots = kSlots},
    .basicsize = sizeof(ClientObject),
};

}  // namespace

constinit LazyClassType client_type(kDefinition);

}  // namespace corvane::python
