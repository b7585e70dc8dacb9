// PyPaginator: the Python iterator over the records of one listing.
//
// A listing method fetches the first page itself (so a listing that cannot
// start raises from the method) and hands the paginator a page function that
// repeats its request for any later page. The paginator keeps the current
// page as Python objects and asks for the next one only when that page is
// used up, never for more records than the listing's limit still allows.
//
// The page function owns everything its request needs (settings, shares of
// the REST agent or a copy of the job-service client), so a paginator stays
// usable after its Client is gone.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "python/py_ref.h"

namespace corvane::python {

/// One page of a listing: its records as Python objects, in page order, and
/// the token of the page after it (absent on the last page).
struct ObjectPage {
  std::vector<PyRef> objects;
  std::optional<std::string> next_token;
};

/// Fetches one page: `token` absent for the first page, `page_size` the
/// records still wanted (absent without a limit). Called with the
/// interpreter lock held; it releases the lock itself around its network
/// exchange and makes the objects after taking it back. On failure it
/// returns nothing with the Python error set.
using PageFetch =
    std::function<std::optional<ObjectPage>(const std::optional<std::string>& token,
                                            std::optional<uint64_t> page_size)>;

/// Starts a listing: fetches the first page with the whole limit as page
/// size and returns a new PyPaginator over it, or nullptr with that page's
/// error raised.
PyObject* start_listing(std::optional<uint64_t> limit, PageFetch fetch);

}  // namespace corvane::python
