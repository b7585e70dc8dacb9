// Writing a new version of a file without ever leaving it half written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"
#include "common/unique_fd.h"

namespace corvane {

/// Why a replacement could not begin: the system's error, or a link that is
/// not followed (then `code` is permission_denied, as the kernel's own
/// refusal reads, and `refused_link` names the link).
struct ReplacementError {
  std::error_code code;
  std::filesystem::path refused_link;

  /// The text for the user: the system's, or the refusal naming the link.
  std::string message() const;
};

/// A new version of a file, written to a temporary file in the same directory
/// and renamed over the target once it is complete and on disk. Until
/// commit() the target is untouched; a replacement dropped without commit()
/// removes its temporary file, so a failure midway leaves the old file as it
/// was and nothing beside it.
///
/// A link at the path is followed and the file it points to replaced, under
/// the rule the kernel applies to links in shared directories: a link in a
/// sticky world-writable directory (/tmp) is followed only when it belongs to
/// the caller or to the directory's owner. Anyone can plant a link there, and
/// following it would let them choose which of the caller's files is replaced.
/// The directory is held open from begin() to commit(), so the file lands in
/// the directory that was checked even if its path changes meanwhile.
///
/// The content goes to disk while it is written: a thread of the
/// replacement's own asks the system to write out each kWritebackBytes piece
/// as it is complete, and flushes the file every kFlushBytes (a storage
/// device's cache holds what it was given until then). The writer goes on
/// meanwhile, and waits only when two flushes' worth of bytes and a piece are
/// not yet on disk. The disk works while the caller produces the next bytes,
/// the system's memory is not filled with this file, and the flush in
/// commit() has little left to do. Without that thread (the system would not
/// start one) the writer hands the pieces over itself and waits for those
/// before the last kPiecesAhead.
class FileReplacement {
 public:
  /// How much is handed to the disk at a time while the file is written.
  static constexpr uint64_t kWritebackBytes = uint64_t{8} << 20;
  /// How many pieces handed to the disk a writer without the thread does
  /// not wait for.
  static constexpr uint64_t kPiecesAhead = 4;
  /// How much is written between two flushes while the file is written.
  static constexpr uint64_t kFlushBytes = uint64_t{64} << 20;

  /// Creates the temporary file. An existing target keeps its permission bits
  /// (0777: never setuid, setgid or sticky); a new one gets those of
  /// `new_file_mode`, or when none is given the mode a plain create would give
  /// (0666 less the umask).
  static Result<FileReplacement, ReplacementError> begin(
      const std::filesystem::path& path, std::optional<std::filesystem::perms> new_file_mode = std::nullopt);

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  /// Appends `data` to the temporary file. May wait for the disk to take
  /// the bytes written before, until `stop` is requested (then the error is
  /// std::errc::operation_canceled, `data` written all the same); a failure
  /// to write out or flush those bytes is reported here or, when it comes
  /// later, by commit().
  Result<void, std::error_code> write(std::string_view data, const std::stop_token& stop = {});
  /// Bytes written so far.
  uint64_t size() const { return size_; }
  /// Flushes the temporary file to disk, renames it over the target and
  /// flushes the directory, so that after a crash the path holds either the
  /// old file or the whole new one, never an empty or partial file.
  ///
  /// `stop` is honoured up to the rename and ignored from there on. Until
  /// then, the flush waits for the disk a kWritebackBytes piece at a time and
  /// looks at `stop` between pieces, after the flush behind the writer has
  /// ended, after the last flush and once more just before the rename; when
  /// it is requested, the temporary file is removed and the error is
  /// std::errc::operation_canceled, with the target as it was. The rename is the point of no return: once it has begun, commit()
  /// finishes whatever `stop` says, and the target is the new file.
  ///
  /// Every failure before the rename (operation_canceled among them) leaves
  /// the target as it was and nothing beside it. The one failure after it is
  /// the directory's flush: reported although the new file is in place, as
  /// its rename may not survive a crash.
  Result<void, std::error_code> commit(std::stop_token stop = {});

 private:
  class Flusher;

  FileReplacement(UniqueFd dir, std::string name, std::string temp_name, UniqueFd file);
  void discard();
  /// Ends the thread behind the writer, once its step under way is done,
  /// takes over where the file stands and returns the thread's first failure.
  std::error_code end_flusher();
  /// Hands what came since the last piece to the disk, through the thread
  /// when there is one, and waits for the disk as far as it must.
  Result<void, std::error_code> write_behind(const std::stop_token& stop);
  /// Asks for the bytes [from, to) to be written out, and with `wait` waits
  /// until they are; a file system that takes no such request turns it off.
  Result<void, std::error_code> write_out_range(uint64_t from, uint64_t to, bool wait);

  /// The directory that holds the target, and the names in it.
  UniqueFd dir_;
  std::string name_;
  std::string temp_name_;
  UniqueFd file_;
  uint64_t size_ = 0;
  /// Bytes handed to the disk, and bytes known to be on it.
  uint64_t handed_ = 0;
  uint64_t on_disk_ = 0;
  /// Whether the file system takes writeback requests (a pipe or an odd
  /// file system may not: its content is then left to the final flush).
  bool writeback_ = true;
  /// Bytes written when the disk was last told of them.
  uint64_t told_ = 0;
  /// The thread that hands the content to the disk and flushes it behind
  /// the writer, started with the first piece; without one (it could not
  /// start) the writer hands the pieces over itself and the final flush does
  /// the rest.
  std::unique_ptr<Flusher> flusher_;
  bool flusher_refused_ = false;
};

}  // namespace corvane
