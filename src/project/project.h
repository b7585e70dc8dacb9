// The project file of a pipeline project: its identity, its declared run
// parameters and the extra files it ships with its code.
#pragma once

#include "common/text.h"
#include "common/uuid.h"
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/result.h"
#include "config/yaml_doc.h"

namespace corvane::project {

/// A project identifier; written in the lowercase hyphenated form.
using corvane::Uuid;

/// The declared type of a run parameter.
enum class ParameterType { Str, Int, Float, Bool, Secret, Vault };

/// The word for a type in the file and in displays ("str", "int", ...).
std::string_view parameter_type_word(ParameterType type);
std::optional<ParameterType> parameter_type_from_word(std::string_view word);

/// One entry of `parameters`. The default is any YAML value, checked against
/// the type only when it is used; for a secret it is the encrypted text.
struct ParameterDefault {
  ParameterType type = ParameterType::Str;
  bool required = false;
  std::optional<config::YamlNode> default_value;
  std::optional<std::string> description;
  /// Secret parameters only: the organisation's key text stored beside the ciphertext.
  std::optional<std::string> key;
};

struct ProjectInfo {
  Uuid id;
  std::optional<std::string> name;
  std::optional<std::string> description;
};

struct ProjectFile {
  ProjectInfo project;
  /// Ordered by name, byte for byte; a repeated name keeps its last entry.
  std::map<std::string, ParameterDefault> parameters;
  std::vector<std::string> include_paths;
  /// The absolute, link-resolved path the file was loaded from; empty when built in memory.
  std::filesystem::path path;
};

/// The error of every project operation. `message()` is the display text; the
/// wrapped error, where there is one, is the cause.
struct ProjectError {
  enum class Kind {
    ProjectFileNotFound,
    ProjectFileAmbiguous,
    Io,
    Parse,
    Zip,
    Encryption,
    Glob,
    Ignore,
    GlobPatternNotAllowed,
    Symlink,
    Prefix,
    InvalidParameterValue,
  };

  Kind kind = Kind::Io;
  std::filesystem::path path;         ///< the directory, the linked file
  std::filesystem::path target;       ///< Symlink: what the link resolves to
  std::string text;                   ///< GlobPatternNotAllowed, InvalidParameterValue
  ParameterType type = ParameterType::Str;  ///< InvalidParameterValue
  std::string source;                 ///< the wrapped error's text

  static ProjectError with_source(Kind kind, std::string source);
  static ProjectError invalid_value(std::string debug_text, ParameterType type);

  std::string message() const;
  std::string_view kind_name() const;
  /// The variant's name and its fields, as in logs: `ProjectFileNotFound("dir")`.
  std::string debug() const;
  /// The display text with the wrapped error as its cause.
  Error to_error() const;
};

/// Reads a project file's text by the file's reading rules (no `path` set).
Result<ProjectFile, ProjectError> parse_project_file(std::string_view text);

/// Finds, reads and parses the project file of `project_dir`
/// ("corvane_project.yaml" or ".yml", not both) and sets its `path`.
Result<ProjectFile, ProjectError> load_project_file(const std::filesystem::path& project_dir);

/// The whole-file form written when a project is created.
std::string serialize_project_file(const ProjectFile& file);

/// A YAML value written out as block-style YAML text, ending with a line feed.
std::string render_yaml_value(const config::YamlNode& value);

using corvane::quote_debug;

/// The debug form of a YAML value for error messages ("String(\"abc\")",
/// "Number(5)", "TaggedValue { tag: !t, value: ... }").
std::string yaml_debug(const config::YamlNode& value);

}  // namespace corvane::project
