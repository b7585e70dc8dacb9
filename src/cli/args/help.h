// Help screens and usage lines of a command definition.
#pragma once

#include <string>
#include <string_view>

#include "cli/args/command.h"

namespace corvane::cli::args {

/// The usage line after "Usage: ", for `cmd` invoked as `bin` (the program
/// name followed by the command names): "corvane query [OPTIONS] [SQL]".
std::string usage_line(const Command& cmd, std::string_view bin);

/// The help screen of `cmd`, styled, ending with one line feed. The long
/// form (`--help`) applies only when the command has long-help content; it
/// puts each argument's text on lines of its own and ends with the
/// after-long-help text (the usage examples).
std::string render_help(const Command& cmd, std::string_view bin, bool long_help);

/// The `help` subcommand that every command with subcommands accepts.
Command help_subcommand();

inline constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

}  // namespace corvane::cli::args
