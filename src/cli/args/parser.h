// Reads a command line against a command tree.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/args/usage_error.h"

namespace corvane::cli::args {

/// Parses `argv` (the program name first) against `root`, whose global
/// arguments must have been propagated (propagate_globals). Returns the
/// root's matches, with the values of global arguments lifted to the root
/// (the deepest level that gave one wins), or what to report instead.
std::variant<Matches, UsageError> parse(const Command& root, const std::vector<std::string>& argv);

/// The program name as invoked: the last path component of argv[0], or the
/// root's name when argv is empty.
std::string program_name(const Command& root, const std::vector<std::string>& argv);

}  // namespace corvane::cli::args
