// The settings of one invocation or one Python Client, resolved once from a
// profile of the configuration file and the environment, then read-only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "config/uri.h"

namespace corvane::config {

struct ResolvedConfig {
  /// The profile name that was asked for, also when no configuration file exists.
  std::string name;
  /// From CORVANE_API_KEY, else the profile; may be absent (checked separately).
  std::optional<std::string> api_key;
  /// From CORVANE_API_ENDPOINT, else the profile, else the built-in default.
  Uri api_endpoint;
  std::optional<std::string> active_branch;
  std::map<std::string, std::string> args;
  /// Client identification sent with every request, e.g. "corvane-cli/0.2.0 (...)".
  std::string client_version;
  /// The configuration file that edits go to, whether or not it exists.
  std::filesystem::path config_file;
};

}  // namespace corvane::config
