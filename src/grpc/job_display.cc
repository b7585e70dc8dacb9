#include "grpc/job_display.h"

#include <array>

namespace corvane::commander {

std::string_view job_kind_text(uint8_t kind, FrontEnd front_end) {
  static constexpr std::array<std::string_view, 9> kTexts = {
      "Unspecified",          "Run",         "Query",
      "ImportPlanCreate",     "ImportPlanApply", "TablePlanCreate",
      "TablePlanCreateApply", "TableImport", "ExternalTableCreate"};
  if (kind == 0 || kind >= kTexts.size()) return front_end == FrontEnd::Program ? "Unknown" : kTexts[0];
  return kTexts[kind];
}

std::string_view job_state_text(uint8_t state) {
  switch (state) {
    case 0:
      return "Unspecified";
    case 1:
      return "Not Started";
    case 2:
      return "Running";
    case 3:
      return "Complete";
    case 4:
      return "Abort";
    case 5:
      return "Fail";
    default:
      return "Other";
  }
}

}  // namespace corvane::commander
