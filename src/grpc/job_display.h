// The display texts of a job's kind and status, as job listings and the
// Python Job representation show them.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::commander {

/// The two front ends differ in one text: an unspecified kind.
enum class FrontEnd { Program, Python };

/// "Run", "Query", "TablePlanCreateApply", ...; member 0 is "Unknown" in the
/// program and "Unspecified" in the Python module; an unlisted member reads as 0.
std::string_view job_kind_text(uint8_t kind, FrontEnd front_end);

/// "Unspecified", "Not Started", "Running", "Complete", "Abort", "Fail";
/// every other member is "Other".
std::string_view job_state_text(uint8_t state);

}  // namespace corvane::commander
