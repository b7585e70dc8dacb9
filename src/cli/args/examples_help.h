// The "Examples" block that closes a command's long help.
#pragma once

#include <string>
#include <string_view>

namespace corvane::cli::args {

/// Turns a plain usage-example text (lines indented by two blanks, comment
/// lines starting with "#") into styled help text: the heading "Examples" in
/// bold and underlined, comment lines dimmed, other lines bold. Each line is
/// brought in by its own line feed, so the result does not end with one.
/// Styles are escape sequences; the help writer strips them off a terminal.
std::string examples_help(std::string_view text);

}  // namespace corvane::cli::args
