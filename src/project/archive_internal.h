// The archive writer beneath build_project_archive, open to tests that need
// to change a file between the walk and the write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "project/project.h"

namespace corvane::project::internal {

/// One file to pack: its resolved path, its entry name and its size when the
/// tree was walked.
struct ArchiveFile {
  std::filesystem::path path;
  std::string name;
  uint64_t size = 0;
};

/// Writes the zip archive of `files`, in order, into memory. Each file is
/// opened and read only while its entry is written, a piece at a time, so
/// memory holds the compressed archive and no whole file. A file that cannot
/// be read then fails the whole archive with `Io`.
Result<std::string, ProjectError> write_archive(const std::vector<ArchiveFile>& files);

}  // namespace corvane::project::internal
