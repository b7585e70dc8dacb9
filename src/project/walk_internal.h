// The ignore-file rules of the source-tree walk, reached directly by tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/glob.h"

namespace corvane::project::internal {

struct IgnoreRule {
  Glob glob;
  bool negated = false;
  bool dir_only = false;
};

/// The rules of one ignore file; patterns are relative to `base`.
struct IgnoreFile {
  std::filesystem::path base;
  std::vector<IgnoreRule> rules;
};

/// One gitignore line as a rule; none for blank lines, comments and malformed patterns.
std::optional<IgnoreRule> parse_ignore_line(std::string line);

/// The rules of an ignore file's text, one per line that makes one.
IgnoreFile parse_ignore_text(std::string_view text, std::filesystem::path base);

/// Lets the rules of `file` judge `path`: the last rule that matches sets
/// `verdict` (true: ignored); paths outside the file's base are left alone.
void apply_ignore_rules(const IgnoreFile& file, const std::filesystem::path& path, bool is_dir,
                        std::optional<bool>& verdict);

}  // namespace corvane::project::internal
