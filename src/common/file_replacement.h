// Writing a new version of a file without ever leaving it half written.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace corvane {

/// A new version of a file, written to a temporary file in the same directory
/// and renamed over the target once it is complete. Until commit() the target
/// is untouched; a replacement dropped without commit() removes its temporary
/// file, so a failure midway leaves the old file as it was and nothing beside it.
/// A link at the path is followed: the file it points to is replaced.
class FileReplacement {
 public:
  /// Creates the temporary file. An existing target keeps its mode; a new one
  /// gets `new_file_mode`, or when none is given the mode a plain create would
  /// give (0666 less the umask).
  static Result<FileReplacement, std::error_code> begin(
      const std::filesystem::path& path, std::optional<std::filesystem::perms> new_file_mode = std::nullopt);

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  /// Appends `data` to the temporary file.
  Result<void, std::error_code> write(std::string_view data);
  /// Bytes written so far.
  uint64_t size() const { return size_; }
  /// Closes the temporary file and renames it over the target. With `durable`
  /// the content and then the rename are flushed to disk first and after.
  Result<void, std::error_code> commit(bool durable);

 private:
  FileReplacement(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace corvane
