// `corvane init`: scaffolds a pipeline project (project file, packaging file
// and an example model) in a directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/output/terminal.h"
#include "common/result.h"
#include "project/project.h"

namespace corvane::cli {

/// The example model file written by `init`: CR LF line breaks, 1,065 bytes.
std::string_view example_models_py();

/// The packaging file of a new project named `name`, as TOML.
std::string pyproject_toml(std::string_view name);

/// A new random (version 4) project identifier.
project::Uuid new_project_id();

/// Creates the project in `path` (the working directory when absent) named
/// `name` (the directory's last component when absent). Refuses a directory
/// that already has a project file; leaves an existing pyproject.toml or
/// models.py untouched. The confirmation goes to `err`.
Status init_project(const std::optional<std::filesystem::path>& path, const std::optional<std::string>& name,
                    Stream& err);

}  // namespace corvane::cli
