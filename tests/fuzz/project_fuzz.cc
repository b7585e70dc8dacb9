// Feeds arbitrary bytes to the project file reader and to the two pattern
// languages of a project: the include globs of the project file and the
// gitignore-style rules of ignore files, matched against paths from the input.
// Nothing may crash or throw; a project file that reads must be written back
// (as `init` writes it) to a text that reads as the same project, and a glob
// without wildcards must match its own text.
//
// Input: up to three parts separated by NUL bytes: the project file, an
// ignore file, and paths one per line. Without an ignore file the include
// paths serve as its lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/archive.h"
#include "project/glob.h"
#include "project/parameter.h"
#include "project/project.h"
#include "project/walk_internal.h"

namespace {

using namespace corvane::project;

void require(bool condition) {
  if (!condition) std::abort();
}

// The longest path a file system hands out; the walk never sees longer ones.
constexpr size_t kMaxPath = 4096;

// Paths every input is matched against, beside its own.
constexpr std::string_view kFixedPaths[] = {"a.sql", "dir/b.sql", "dir/sub/c.py", "requirements.txt",
                                            "build/x", "a b/c.sql", "\xc3\xa9.sql"};

std::vector<std::string_view> split(std::string_view text, char separator, size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

bool has_wildcard(std::string_view pattern) { return pattern.find_first_of("*?[{") != std::string_view::npos; }

// The parameter's default as the value the commands use, in displayed form.
std::optional<std::string> shown_default(const ParameterDefault& parameter) {
  auto value = parameter_value_from_yaml(parameter);
  if (!value) {
    require(!value.error().message().empty() && !value.error().debug().empty());
    return std::nullopt;
  }
  return *value ? (*value)->display() : std::string("<none>");
}

// Writes the project as `init` does and reads it again. Defaults that are
// collections are no value of any parameter type; they are rendered on their
// own, and left out of the written file.
void check_written_back(ProjectFile file) {
  for (auto& [name, parameter] : file.parameters) {
    if (!parameter.default_value) continue;
    require(!yaml_debug(*parameter.default_value).empty());
    require(!render_yaml_value(*parameter.default_value).empty());
    if (!parameter.default_value->is_scalar()) parameter.default_value.reset();
  }
  const std::string text = serialize_project_file(file);
  auto again = parse_project_file(text);
  require(again.has_value());
  require(again->project.id == file.project.id && again->project.name == file.project.name &&
          again->project.description == file.project.description && again->include_paths == file.include_paths);
  require(again->parameters.size() == file.parameters.size());
  for (const auto& [name, parameter] : file.parameters) {
    auto it = again->parameters.find(name);
    require(it != again->parameters.end());
    const ParameterDefault& read = it->second;
    require(read.type == parameter.type && read.required == parameter.required &&
            read.description == parameter.description && read.key == parameter.key);
    require(shown_default(read) == shown_default(parameter));
  }
}

void match_include_paths(const std::vector<std::string>& include_paths, const std::vector<std::string>& paths) {
  for (const auto& entry : include_paths) {
    auto normalized = normalize_include_path(entry);
    if (!normalized) {
      require(!normalized.error().message().empty());
      continue;
    }
    auto glob = Glob::compile(*normalized);
    if (!glob) {
      require(!glob.error().empty());
      continue;
    }
    if (!has_wildcard(*normalized) && normalized->size() <= kMaxPath) require(glob->matches(*normalized));
    for (const auto& path : paths) (void)glob->matches(path);
  }
}

void match_ignore_rules(std::string_view ignore_text, const std::vector<std::string>& paths) {
  const internal::IgnoreFile rules = internal::parse_ignore_text(ignore_text, "/project");
  for (const auto& path : paths) {
    for (bool is_dir : {false, true}) {
      std::optional<bool> verdict;
      internal::apply_ignore_rules(rules, "/project/" + path, is_dir, verdict);
      if (rules.rules.empty()) require(!verdict);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const auto parts = split(input, '\0', 3);
    std::vector<std::string> include_paths;
    if (auto file = parse_project_file(parts[0])) {
      include_paths = file->include_paths;
      check_written_back(std::move(file).value());
    } else {
      require(!file.error().message().empty() && !file.error().debug().empty());
    }

    std::vector<std::string> paths(std::begin(kFixedPaths), std::end(kFixedPaths));
    if (parts.size() > 2)
      for (auto line : split(parts[2], '\n', SIZE_MAX)) paths.emplace_back(line.substr(0, kMaxPath));
    for (const auto& entry : include_paths) paths.push_back(entry.substr(0, kMaxPath));

    match_include_paths(include_paths, paths);
    std::string ignore_text;
    if (parts.size() > 1) {
      ignore_text = std::string(parts[1]);
    } else {
      for (const auto& entry : include_paths) ignore_text += entry + "\n";
    }
    match_ignore_rules(ignore_text, paths);
  } catch (...) {
    std::abort();  // an exception escaped a reader or a matcher
  }
  return 0;
}
