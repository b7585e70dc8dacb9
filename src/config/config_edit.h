// Changes of the configuration file by the config command and checkout.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/yaml_edit.h"

namespace corvane::config {

/// The profile keys that the config command sets.
enum class ProfileSetting { ApiKey, ApiEndpoint, ActiveBranch };

/// The key written for a setting ("api_key", "api_endpoint", "active_branch").
std::string_view profile_setting_key(ProfileSetting setting);

/// Sets one key of a profile in place, keeping the rest of the file as it is.
/// Setting the API key also resets the active branch to "main". The file and
/// its ".corvane" directory are created when missing, readable by the owner
/// only, since they hold API keys.
Status write_profile_setting(const std::filesystem::path& config_file, const std::string& profile,
                             ProfileSetting setting, const std::string& value);

/// The edit of `write_profile_setting` on a document in memory: sets `key`
/// of the profile (created when missing), and for an API key also resets the
/// active branch to "main". Refuses text that is not valid UTF-8.
Status set_profile_setting(YamlDocument& doc, const std::string& profile, std::string_view key,
                           const std::string& value, bool is_api_key);

/// The same edit named by its key text ("api_key", "api_endpoint",
/// "active_branch"), with `is_api_key` resetting the active branch.
Status write_profile_setting(const std::filesystem::path& config_file, const std::string& profile,
                             std::string_view key, const std::string& value, bool is_api_key);

/// Stores the branch that checkout switched to as the profile's active branch.
Status write_active_branch(const std::filesystem::path& config_file, const std::string& profile,
                           const std::string& branch);

}  // namespace corvane::config
