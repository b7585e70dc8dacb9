// Feeds arbitrary bytes to the configuration file reader and to the in-place
// edit of `config set`. Reading must never crash; every profile that reads
// must resolve or fail with a message. An edit may be refused, but an edit
// that succeeds must leave a file that reads back with the new value set and
// every other value as it was.
//
// Input: the file text, optionally followed by a NUL, the name of the profile
// to edit, another NUL and the value to set. Without the NULs the first
// profile of the file (or "default") is edited with a value picked by size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/config_edit.h"
#include "config/yaml_doc.h"
#include "config/yaml_edit.h"

namespace {

using namespace corvane::config;

void require(bool condition) {
  if (!condition) std::abort();
}

// Values whose plain form would read as something else, or that need quoting.
constexpr std::string_view kValues[] = {
    "main", "", "null", "~", "true", "0x1F", "1e3", "it's", "a: b", "#x", " lead", "trail ", "- x",
    "line\nbreak", "tab\there", "\"q\"", "back\\slash", "{a}", "[1]", "&anchor", "*alias", "!tag", "%", "@",
    "caf\xc3\xa9", "\xe2\x80\xa8", "\x7f", "key\r\n", "---", "...", "<<", "=", "yes", "on"};

constexpr ProfileSetting kSettings[] = {ProfileSetting::ApiKey, ProfileSetting::ApiEndpoint,
                                        ProfileSetting::ActiveBranch};

struct Edit {
  std::string profile;
  std::string value;
  ProfileSetting setting = ProfileSetting::ApiKey;
};

// Splits the input into the file text and the edit.
Edit edit_from(std::string_view input, std::string_view& text) {
  Edit edit;
  edit.setting = kSettings[input.size() % std::size(kSettings)];
  const size_t nul = input.find('\0');
  text = input.substr(0, nul);
  if (nul == std::string_view::npos) {
    edit.value = std::string(kValues[input.size() % std::size(kValues)]);
    return edit;
  }
  std::string_view rest = input.substr(nul + 1);
  const size_t second = rest.find('\0');
  edit.profile = std::string(rest.substr(0, second));
  if (second != std::string_view::npos) edit.value = std::string(rest.substr(second + 1));
  return edit;
}

std::optional<std::string> ConfigProfile::*field_of(ProfileSetting setting) {
  switch (setting) {
    case ProfileSetting::ApiKey: return &ConfigProfile::api_key;
    case ProfileSetting::ApiEndpoint: return &ConfigProfile::api_endpoint;
    case ProfileSetting::ActiveBranch: return &ConfigProfile::active_branch;
  }
  return &ConfigProfile::api_key;
}

bool same_profile(const ConfigProfile& a, const ConfigProfile& b) {
  return a.active_branch == b.active_branch && a.api_endpoint == b.api_endpoint && a.api_key == b.api_key &&
         a.args == b.args;
}

// Every profile of a file that reads: it resolves (its endpoint parses) or
// fails with a message, and its listing form is valid text.
void read_every_profile(const Config& config) {
  for (const auto& [name, profile] : config.profiles) {
    auto resolved = config_from_parts(profile, name, "config.yaml");
    if (!resolved) {
      require(!resolved.error().message().empty() && !resolved.error().to_error().full_text().empty());
      continue;
    }
    require(!serialize_config_profile(*resolved).empty());
    (void)check_api_key(*resolved);
  }
}

void check_edit(std::string_view text, const Config& before, const Edit& edit) {
  auto doc = YamlDocument::parse(std::string(text));
  if (!doc) return;
  const bool is_api_key = edit.setting == ProfileSetting::ApiKey;
  auto done = set_profile_setting(*doc, edit.profile, profile_setting_key(edit.setting), edit.value, is_api_key);
  if (!done) {
    require(!done.error().full_text().empty());
    return;
  }
  // What the file would receive; the edit cycle refuses to write a text
  // that does not read as YAML, which counts as a clean refusal here.
  const std::string written = doc->render();
  if (!parse_yaml(written)) return;
  auto after = parse_config(written);
  require(after.has_value());

  // The edited profile holds the value; its other keys are as they were.
  ConfigProfile expected;
  if (auto it = before.profiles.find(edit.profile); it != before.profiles.end()) expected = it->second;
  expected.*field_of(edit.setting) = edit.value;
  if (is_api_key) expected.active_branch = "main";
  auto edited = after->profiles.find(edit.profile);
  require(edited != after->profiles.end() && same_profile(edited->second, expected));

  // Every other profile is untouched, and none appeared or vanished.
  require(after->profiles.size() == before.profiles.size() + (before.profiles.count(edit.profile) ? 0 : 1));
  for (const auto& [name, profile] : before.profiles) {
    if (name == edit.profile) continue;
    auto it = after->profiles.find(name);
    require(it != after->profiles.end() && same_profile(it->second, profile));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    std::string_view text;
    Edit edit = edit_from(input, text);
    auto config = parse_config(text);
    if (!config) {
      require(!config.error().to_error().full_text().empty());
      // A file without any YAML content is edited as a missing one is.
      auto tree = parse_yaml(text);
      if (!tree || !tree->is_empty_value()) return 0;
      config = Config{};
    }
    if (text.size() == input.size()) {
      edit.profile = config->profiles.empty() ? "default" : config->profiles.begin()->first;
    }
    read_every_profile(*config);
    check_edit(text, *config, edit);
  } catch (...) {
    std::abort();  // an exception escaped the reader or the editor
  }
  return 0;
}
