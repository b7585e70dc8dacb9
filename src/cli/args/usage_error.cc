/*
 * Builds usage errors and turns them into the exit code, output stream and text that are reported.
 * One test for help and version output decides both stream and code; help shown for missing input
 * prints its text bare like them but still counts as a failure. The builders for extraction
 * failures all go through one function that sets only kind and message.
 */
#include "cli/args/usage_error.h"

#include <fmt/format.h>

#include "cli/args/text.h"

namespace corvane::cli::args {

int UsageError::exit_code() const { return to_stdout() ? 0 : 2; }

bool UsageError::to_stdout() const {
  return kind == ErrorKind::kDisplayHelp || kind == ErrorKind::kDisplayVersion;
}

std::string UsageError::render() const {
  if (kind == ErrorKind::kDisplayHelp || kind == ErrorKind::kDisplayVersion ||
      kind == ErrorKind::kDisplayHelpOnMissing) {
    return message;
  }
  std::string out = fmt::format("{}{}error:{} {}\n", style::kBold, style::kRed, style::kReset, message);
  if (!tip.empty()) out += fmt::format("\n  {}tip:{} {}\n", style::kGreen, style::kReset, tip);
  if (!usage.empty()) {
    out += fmt::format("\n{}{}Usage:{} {}\n", style::kBold, style::kUnderline, style::kReset, usage);
  }
  out += "\nFor more information, try '--help'.\n";
  return out;
}

// Tip and usage stay empty, and render leaves out both parts until a caller fills them in.
UsageError extraction_error(ErrorKind kind, std::string message) {
  UsageError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

UsageError missing_field(const std::string& id) {
  return extraction_error(ErrorKind::kMissingRequiredArgument,
                          "the following required argument was not provided: " + id);
}

UsageError missing_subcommand_field() {
  return extraction_error(ErrorKind::kMissingSubcommand, "a subcommand is required but one was not provided");
}

UsageError unknown_subcommand_field(const std::string& name) {
  return extraction_error(ErrorKind::kInvalidSubcommand, fmt::format("the subcommand '{}' wasn't recognized", name));
}

}  // namespace corvane::cli::args
