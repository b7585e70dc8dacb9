// What ends a parse without a command to run: a help screen, the version
// line, or a usage error, and how each is reported (stream and exit code).
#pragma once

#include <string>

namespace corvane::cli::args {

enum class ErrorKind {
  kDisplayHelp,               // -h, --help, `help`: standard output, exit 0
  kDisplayVersion,            // -V, --version: standard output, exit 0
  kDisplayHelpOnMissing,      // a command given nothing at all: help on standard error, exit 2
  kUnknownArgument,
  kInvalidSubcommand,
  kInvalidValue,
  kValueValidation,
  kEmptyValue,
  kArgumentConflict,
  kMissingRequiredArgument,
  kTooManyValues,
  kInvalidUtf8,
  kMissingSubcommand,
};

/// A parser outcome that is not a command. For the two display kinds and
/// kDisplayHelpOnMissing `message` is the whole text to print.
struct UsageError {
  ErrorKind kind = ErrorKind::kUnknownArgument;
  /// The text after "error: "; may span lines (a list of possible values).
  std::string message;
  /// A hint shown as "tip: ...", empty for none.
  std::string tip;
  /// The usage line of the command where the error was found; empty when the
  /// report carries none (invalid values).
  std::string usage;

  /// 0 for help and version output, 2 for everything else.
  int exit_code() const;
  /// Help and version go to standard output, the rest to standard error.
  bool to_stdout() const;
  /// The complete report, styled; strip the styles for a plain stream.
  std::string render() const;
};

/// A usage error found while moving values out of the parse result; reported
/// like any other, with the root's usage line.
UsageError extraction_error(ErrorKind kind, std::string message);

/// "the following required argument was not provided: <id>"
UsageError missing_field(const std::string& id);
/// "a subcommand is required but one was not provided"
UsageError missing_subcommand_field();
/// "the subcommand '<name>' wasn't recognized"
UsageError unknown_subcommand_field(const std::string& name);

}  // namespace corvane::cli::args
