// A source-tree walk with the filters developers expect: hidden entries are
// skipped, ignore files are honoured, links are not followed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace corvane::project {

struct WalkOptions {
  /// 1 visits only the root's direct entries; none descends without limit.
  std::optional<size_t> max_depth;
};

/// Every entry below `root` (files, directories and links, not the root
/// itself) that the filters let through:
/// - names beginning with "." are skipped, and such directories not entered;
/// - ".ignore" files apply everywhere; inside a repository (a directory with
///   ".git" or ".jj" at or above the root) so do ".gitignore" files, the
///   repository's "info/exclude" and the user's global excludes file; ignore
///   files in the root's parent directories count too;
/// - a link is listed but never followed.
/// A directory that cannot be read fails the walk; a malformed ignore line is skipped.
Result<std::vector<std::filesystem::path>, std::string> walk_source_tree(const std::filesystem::path& root,
                                                                         const WalkOptions& options);

/// `path` relative to `base`, its components joined by "/", or none when it
/// does not lie under `base`. Compared component by component, so that
/// "/p/project-evil" never counts as lying under "/p/project".
std::optional<std::string> relative_by_components(const std::filesystem::path& path,
                                                  const std::filesystem::path& base);

}  // namespace corvane::project
