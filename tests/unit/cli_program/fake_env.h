// Test support: an environment made of a fixed map, for the code that reads
// NO_COLOR, TERM, CORVANE_LOG and the like.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "cli/output/terminal.h"

namespace corvane::cli::testing {

inline EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace corvane::cli::testing
