// Reading and editing the run parameters of a project file: the rows a
// listing shows, and setting or removing one parameter in the file. Nothing
// here prints; the front ends show the results in their own way.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "project/project.h"
#include "project/secret.h"

namespace corvane::project {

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

/// Where a secret value's key comes from. The key is fetched only when a
/// secret value is actually set.
struct OrgKeySource {
  OrgPublicKeyFetcher fetch;
  /// The invocation's client time-out; the fetch gets 5 seconds without one.
  std::optional<std::chrono::nanoseconds> client_timeout;
};

/// Refuses empty names and names with white space or ".".
Status check_parameter_name(std::string_view name);

/// Loads the project file of `project_dir`. A relative directory starts from
/// `working_dir` (the process's working directory when absent) and is
/// normalised by its text, so "a/../b" needs no "a"; no directory at all
/// means the working directory itself.
Result<ProjectFile> load_project_at(const std::optional<std::filesystem::path>& project_dir,
                                    const std::optional<std::filesystem::path>& working_dir = std::nullopt);

/// One parameter as a listing shows it.
struct ParameterRow {
  std::string name;
  std::string_view type;  ///< the type's word: "int", "secret", ...
  bool required = false;
  /// The default as YAML writes it, trimmed; the mask for a secret; "-" without one.
  std::string default_text;
  /// "-" without one.
  std::string description;
};

/// Every parameter of the file, in name order, secrets masked.
std::vector<ParameterRow> parameter_rows(const ProjectFile& project);

/// Fails on the first parameter (in name order) whose default does not fit
/// its type: "parameter \"n\": invalid value ...".
Status check_parameter_defaults(const ProjectFile& project);

/// Removes the parameter from the file, every copy of a repeated name, and
/// then from `project`. The name is checked as `check_parameter_name` does;
/// "parameter not found" when the file has no such name (names compare byte
/// for byte).
Status remove_parameter(ProjectFile& project, const std::string& name);

/// What `set_parameter` changes; an absent member keeps what the file has.
/// (The explicit initialisers let designated initialisers leave any member out
/// without a missing-initialiser warning.)
struct ParameterUpdate {
  /// The new default as text, read by the parameter's (new) type; a secret is
  /// encrypted with the organisation key.
  std::optional<std::string> value = std::nullopt;
  /// The type of a new parameter (str without one), or a new type for an
  /// existing one, which needs a new value when it has a default.
  std::optional<ParameterType> type = std::nullopt;
  /// Trimmed of Unicode white space; a blank text removes the description.
  std::optional<std::string> description = std::nullopt;
  std::optional<bool> required = std::nullopt;
};

/// Refuses a value or description that is not UTF-8. `set_parameter` checks
/// this itself; callers that load the project file only afterwards call it
/// first, so that bad input is refused before a missing file is reported.
Status check_parameter_update(const ParameterUpdate& update);

/// Creates or changes one parameter in the file, keeping the rest of it byte
/// for byte, and then in `project`. The name and the update are checked
/// first; the file is unchanged when this fails.
Status set_parameter(ProjectFile& project, const std::string& name, const ParameterUpdate& update,
                     const OrgKeySource& keys);

}  // namespace corvane::project
