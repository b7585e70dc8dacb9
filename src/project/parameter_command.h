// The body of the `parameter` command: list, remove and set the run
// parameters of a project file, then print the parameter table.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "project/project.h"
#include "project/secret.h"

namespace corvane::project {

struct ParameterLsArgs {
  std::optional<std::filesystem::path> project_dir;
};

struct ParameterRmArgs {
  std::string name;
  std::optional<std::filesystem::path> project_dir;
};

/// The types `parameter set --type` offers; a vault parameter cannot be made here.
enum class ParameterSetType { Int, Float, Bool, Str, Secret };

ParameterType to_parameter_type(ParameterSetType type);

struct ParameterSetArgs {
  std::string name;
  std::optional<std::string> default_value;
  std::optional<ParameterSetType> type;
  std::optional<std::string> description;
  bool required = false;
  bool optional = false;
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> project_dir;
};

using ParameterArgs = std::variant<ParameterLsArgs, ParameterRmArgs, ParameterSetArgs>;

/// The organisation's default parameter secret key: its text as the service
/// reports it, and the RSA key parsed from its PEM text.
struct OrgPublicKey {
  std::string key_text;
  RsaPublicKey public_key;
};

/// Fetches the organisation key from the service within `time_limit`. The
/// commander client provides it; its errors should go through
/// `org_public_key_error` (or come from `org_public_key_from_info`).
using OrgPublicKeyFetcher = std::function<Result<OrgPublicKey>(std::chrono::nanoseconds time_limit)>;

/// Context of every failure to get the organisation key.
inline constexpr std::string_view kOrgKeyFetchContext = "Failed to fetch organization-default public key";

/// Turns what the service reported (its key text and optional PEM text) into
/// the key, with the command's messages for a missing or unparsable key.
Result<OrgPublicKey> org_public_key_from_info(std::string key_text, const std::optional<std::string>& pem);

/// Wraps a failed service call in the fetch's context.
Error org_public_key_error(Error cause);

/// What the command needs from its invocation.
struct ParameterCommandContext {
  /// Standard output; the table goes here.
  std::ostream* out = nullptr;
  /// Whether standard output shows colours (styles are written only then).
  bool color = false;
  /// The invocation's client time-out; the key fetch uses 5 seconds without one.
  std::optional<std::chrono::nanoseconds> client_timeout;
  OrgPublicKeyFetcher fetch_org_public_key;
  /// The directory relative project paths start from; the process's working
  /// directory when absent.
  std::optional<std::filesystem::path> working_dir;
};

/// Runs one subcommand. Nothing is printed and the project file is unchanged
/// when it fails before writing.
Status run_parameter_command(const ParameterCommandContext& context, const ParameterArgs& args);

/// Refuses empty names and names with white space or ".".
Status check_parameter_name(std::string_view name);

/// Writes the aligned parameter table, in name order, with secrets masked.
Status print_parameter_table(const ProjectFile& project, std::ostream& out, bool color);

}  // namespace corvane::project
