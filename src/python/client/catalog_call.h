// What the catalog method blocks of the Client share: the method frame, the
// REST call with the interpreter lock released, the records as Python
// objects, and the listings' page functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <utility>

#include "api/catalog_client.h"
#include "python/client/client.h"
#include "python/exceptions/raise_error.h"
#include "python/paginate/py_paginator.h"
#include "python/panic.h"
#include "python/record_classes.h"
#include "python/runtime.h"

namespace corvane::python {

/// Parses a method's arguments by the signature `format` (as for
/// PyArg_ParseTupleAndKeywords; "$" starts the keyword-only parameters) into
/// the given slots, which keep their value (None) when not passed.
template <size_t N, class... Slots>
bool parse_signature(PyObject* args, PyObject* kwargs, const char* format, const char* const (&names)[N],
                     Slots*... slots) {
  static_assert(N == sizeof...(Slots) + 1, "one name per slot and the terminating nullptr");
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), slots...) != 0;
}

/// How every Client method is called: positional and keyword arguments.
inline constexpr int kMethodFlags = METH_VARARGS | METH_KEYWORDS;

/// A method entry `F(self, args, kwargs)` as a method table wants it.
template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyCFunction method() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

/// The entry of a Client method: `body(state)` for a constructed Client,
/// with a C++ exception escaping it turned into the panic exception.
template <class Body>
PyObject* client_method(PyObject* self, Body&& body) {
  return guard(
      [&]() -> PyObject* {
        const ClientState* state = client_state(self);
        if (state == nullptr) return nullptr;
        return std::forward<Body>(body)(*state);
      },
      static_cast<PyObject*>(nullptr));
}

/// Runs one catalog call (a function of the catalog client) with the
/// interpreter lock released.
template <class Call>
auto catalog_call(const ClientState& state, Call&& call) {
  api::CatalogClient catalog = state.catalog();
  return call_rest_blocking([&] { return std::forward<Call>(call)(catalog); });
}

/// The kind of a call's error reply, when the reply carried a known one.
inline const api::ApiErrorKind* error_kind(const api::RestError& error) {
  const api::ApiError* api_error = error.api_error();
  return api_error != nullptr ? api_error->kind() : nullptr;
}

inline bool is_kind(const api::RestError& error, api::ApiErrorKind::Variant variant) {
  const api::ApiErrorKind* kind = error_kind(error);
  return kind != nullptr && kind->variant() == variant;
}

/// Raises the call's error as its Python exception; returns nullptr.
inline PyObject* raise_rest_error(api::RestError error) { return client_error_to_pyerr(std::move(error)).raise(); }

// ---------------------------------------------------------------- records as objects

inline PyRef object_of(api::Branch branch) { return branch_into_py(std::move(branch)); }
inline PyRef object_of(api::Tag tag) {
  return catalog_ref_into_py(api::CatalogRef::tag(std::move(tag.name), std::move(tag.hash)));
}
inline PyRef object_of(api::CatalogRef ref) { return catalog_ref_into_py(std::move(ref)); }
template <Record T>
PyRef object_of(T record) {
  return into_py(std::move(record));
}

/// The object of a call's value, or its error raised.
template <class T>
PyObject* object_or_raise(api::CatalogResult<T> result) {
  if (!result) return raise_rest_error(std::move(result).error());
  return object_of(std::move(result).value()).release();
}

inline PyObject* py_bool(bool value) { return Py_NewRef(value ? Py_True : Py_False); }

// ---------------------------------------------------------------- listings

/// The page function of a REST listing: repeats `list` with the kept
/// arguments and the page wanted, on its own share of the settings and the
/// agent, and makes each record of the page an object.
template <class Args, class Record>
PageFetch rest_page_fetch(const ClientState& state, Args args,
                          api::CatalogResult<api::ApiPage<Record>> (*list)(const api::CatalogClient&,
                                                                          const Args&)) {
  return [catalog = state.catalog(), args = std::move(args), list](
             const std::optional<std::string>& token, std::optional<uint64_t> page_size) mutable
         -> std::optional<ObjectPage> {
    args.page = api::PageRequest{token, page_size};
    auto page = call_rest_blocking([&] { return list(catalog, args); });
    if (!page) {
      raise_rest_error(std::move(page).error());
      return std::nullopt;
    }
    ObjectPage objects;
    objects.next_token = std::move(page->pagination_token);
    objects.objects.reserve(page->records.size());
    for (Record& record : page->records) {
      PyRef object = object_of(std::move(record));
      if (!object) return std::nullopt;
      objects.objects.push_back(std::move(object));
    }
    return objects;
  };
}

/// Starts a REST listing and returns its PyPaginator, or raises the first
/// page's error.
template <class Args, class Record>
PyObject* start_rest_listing(const ClientState& state, Args args, std::optional<uint64_t> limit,
                             api::CatalogResult<api::ApiPage<Record>> (*list)(const api::CatalogClient&,
                                                                             const Args&)) {
  return start_listing(limit, rest_page_fetch(state, std::move(args), list));
}

}  // namespace corvane::python
