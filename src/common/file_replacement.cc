#include "common/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_start.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

ReplacementError system_failure() { return ReplacementError{last_errno(), {}}; }

/// Longest chain of links followed, as the kernel allows.
constexpr int kMaxLinkHops = 40;

/// The kernel's rule for links in shared directories (fs.protected_symlinks):
/// in a sticky world-writable directory, a link is followed only when the
/// follower or the directory's owner owns it.
bool may_follow(const struct stat& link, const struct stat& dir) {
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((dir.st_mode & kShared) != kShared) return true;
  return link.st_uid == dir.st_uid || link.st_uid == ::geteuid();
}

Result<std::string, std::error_code> read_link_at(int dir, const char* name) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlinkat(dir, name, buf.data(), buf.size());
    if (n < 0) return unexpected(last_errno());
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string random_suffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 12; ++i) s += digits[gen() % 36];
  return s;
}

/// Flushes a file's content (and what reading it back needs) to disk.
int flush_data(int fd) {
#ifdef __linux__
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

/// Asks the system to write out the bytes [from, to) of a file, returning
/// at once; with `wait`, also waits for those already on their way and for
/// these, so that once it returns they are on disk (their data: the size and
/// the blocks that hold them are fdatasync's).
int write_out(int fd, uint64_t from, uint64_t to, bool wait) {
#ifdef __linux__
  unsigned flags = SYNC_FILE_RANGE_WRITE;
  if (wait) flags = SYNC_FILE_RANGE_WRITE_AND_WAIT;
  return ::sync_file_range(fd, static_cast<off64_t>(from), static_cast<off64_t>(to - from), flags);
#else
  (void)fd, (void)from, (void)to, (void)wait;
  errno = ENOSYS;
  return -1;
#endif
}

/// Whether a refused writeback request means only that the file or its file
/// system does not take such requests.
bool writeback_unsupported(int error) {
  return error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

/// Hands a file's content to the disk and flushes it on a thread of its
/// own, as the writer writes it: the system allocates the file's blocks and
/// the device takes them while the writer goes on, and the writer is held
/// back only when the disk falls far behind. Both steps can wait on the
/// file system (a block allocation waits for the journal that a flush is
/// committing), which would stall the writer if it made them itself.
class FileReplacement::Flusher {
 public:
  /// Where the file stands once the thread has ended.
  struct Progress {
    uint64_t handed = 0;   // bytes handed to the disk
    uint64_t durable = 0;  // bytes a finished flush put on disk
    bool writeback = true;  // whether the file system takes writeback requests
    std::error_code failure;  // the first failure of either step
  };

  /// Starts the thread; none when the system will not start one.
  static std::unique_ptr<Flusher> start(int fd) {
    auto flusher = std::make_unique<Flusher>(fd);
    auto thread = start_thread([f = flusher.get()] { f->run(); });
    if (!thread) return nullptr;
    flusher->thread_ = std::move(*thread);
    return flusher;
  }

  explicit Flusher(int fd) : fd_(fd) {}
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  ~Flusher() { (void)end(); }

  /// The file's first `size` bytes are written: what came since is handed
  /// to the disk, and the file flushed once kFlushBytes came since the last
  /// flush. Waits while more than kMostAhead bytes are not known to be on
  /// disk, unless `stop` is requested meanwhile (operation_canceled: a slow
  /// disk's flush can take seconds); returns the first failure of the
  /// thread's steps so far.
  std::error_code written(uint64_t size, const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    size_ = size;
    wake_.notify_one();
    const bool caught_up =
        on_disk_.wait(lock, stop, [&] { return progress_.failure || size_ - progress_.durable <= kMostAhead; });
    if (progress_.failure) return progress_.failure;
    if (!caught_up) return std::make_error_code(std::errc::operation_canceled);
    return {};
  }

  /// Lets the step under way end, ends the thread and returns where the file
  /// stands. What is written but not yet handed over is left to the caller.
  Progress end() {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    return progress_;
  }

 private:
  /// The most bytes written that may not be on disk before the writer waits:
  /// the flush under way and the one after it.
  static constexpr uint64_t kMostAhead = 2 * kFlushBytes;

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return ending_ || size_ > progress_.handed; });
      if (ending_) return;
      const uint64_t from = progress_.handed, to = size_;
      const bool writeback = progress_.writeback;
      const bool flush = to - progress_.durable >= kFlushBytes;
      lock.unlock();
      std::error_code failure;
      bool unsupported = false;
      if (writeback && write_out(fd_, from, to, /*wait=*/false) != 0) {
        if (writeback_unsupported(errno)) {
          unsupported = true;  // the flushes do it all
        } else {
          failure = last_errno();
        }
      }
      // Everything written before the flush began is on disk once it ends.
      bool flushed = false;
      if (flush && !failure) {
        flushed = flush_data(fd_) == 0;
        if (!flushed) failure = last_errno();
      }
      lock.lock();
      progress_.handed = to;
      if (unsupported) progress_.writeback = false;
      if (flushed) progress_.durable = to;
      // Kept: the system reports a failed write-out only to the first caller
      // that waits for it.
      if (failure && !progress_.failure) progress_.failure = failure;
      on_disk_.notify_all();
    }
  }

  const int fd_;
  std::mutex mu_;
  std::condition_variable wake_;         // the thread waits for bytes to hand over
  std::condition_variable_any on_disk_;  // the writer waits for the disk, or for a stop
  uint64_t size_ = 0;                    // bytes written, as the writer last said
  bool ending_ = false;
  Progress progress_;
  std::thread thread_;
};

std::string ReplacementError::message() const {
  if (!refused_link.empty()) {
    fs::path dir = refused_link.parent_path();
    return "not following the symbolic link " + refused_link.string() +
           ": it belongs to another user in the shared sticky directory " + (dir.empty() ? "." : dir.string());
  }
  std::string text = code.message();
  return text.empty() ? std::string("I/O error") : text;
}

Result<FileReplacement, ReplacementError> FileReplacement::begin(const fs::path& path,
                                                                 std::optional<fs::perms> new_file_mode) {
  // Each step opens the directory of the current path (relative to the
  // directory of the link that led there) and looks at the last component
  // without following it; a link is checked, read and its target taken next.
  UniqueFd base;
  fs::path current = path;
  // The same path as the user would spell it, for the refusal's text.
  fs::path shown = path;
  UniqueFd dir;
  std::string name;
  struct stat st {};
  bool exists = false;
  for (int hops = 0;; ++hops) {
    fs::path parent = current.parent_path();
    if (parent.empty()) parent = ".";
    dir.reset(::openat(base ? base.get() : AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return unexpected(system_failure());
    name = current.filename().string();
    if (name.empty() || name == "." || name == "..")
      return unexpected(ReplacementError{std::make_error_code(std::errc::is_a_directory), {}});
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return unexpected(system_failure());
      break;  // created by the rename
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (hops == kMaxLinkHops)
      return unexpected(ReplacementError{std::make_error_code(std::errc::too_many_symbolic_link_levels), {}});
    struct stat dir_st {};
    if (::fstat(dir.get(), &dir_st) != 0) return unexpected(system_failure());
    if (!may_follow(st, dir_st))
      return unexpected(ReplacementError{std::make_error_code(std::errc::permission_denied), shown});
    auto target = read_link_at(dir.get(), name.c_str());
    if (!target) return unexpected(ReplacementError{target.error(), {}});
    base = std::move(dir);
    current = std::move(target).value();
    shown = current.is_absolute() ? current : shown.parent_path() / current;
  }

  // Only the permission bits carry over: a result file written over a setuid
  // or setgid program must not become one that runs with its owner's rights.
  constexpr mode_t kPermissionBits = 0777;
  std::optional<mode_t> mode;
  if (new_file_mode) mode = static_cast<mode_t>(*new_file_mode) & kPermissionBits;
  if (exists) mode = st.st_mode & kPermissionBits;

  std::string temp_name = "." + name + ".tmp-" + random_suffix();
  // Without a mode to set, the create itself gives the usual one (the umask
  // applied); with one, the file stays private until it is set.
  UniqueFd file(::openat(dir.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666));
  if (!file) return unexpected(system_failure());
  FileReplacement out(std::move(dir), std::move(name), std::move(temp_name), std::move(file));
  if (mode && ::fchmod(out.file_.get(), *mode) != 0) return unexpected(system_failure());
  return out;
}

FileReplacement::FileReplacement(UniqueFd dir, std::string name, std::string temp_name, UniqueFd file)
    : dir_(std::move(dir)), name_(std::move(name)), temp_name_(std::move(temp_name)), file_(std::move(file)) {}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      temp_name_(std::exchange(other.temp_name_, std::string())),
      file_(std::move(other.file_)),
      size_(other.size_),
      handed_(other.handed_),
      on_disk_(other.on_disk_),
      writeback_(other.writeback_),
      told_(other.told_),
      flusher_refused_(other.flusher_refused_),
      flusher_(std::move(other.flusher_)) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    discard();
    dir_ = std::move(other.dir_);
    name_ = std::move(other.name_);
    temp_name_ = std::exchange(other.temp_name_, std::string());
    file_ = std::move(other.file_);
    size_ = other.size_;
    handed_ = other.handed_;
    on_disk_ = other.on_disk_;
    writeback_ = other.writeback_;
    told_ = other.told_;
    flusher_refused_ = other.flusher_refused_;
    flusher_ = std::move(other.flusher_);
  }
  return *this;
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
  (void)end_flusher();  // it flushes the file: done before the file is closed
  file_.reset();
  // A moved-from replacement holds no directory and removes nothing.
  if (dir_ && !temp_name_.empty()) ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
}

Result<void, std::error_code> FileReplacement::write(std::string_view data, const std::stop_token& stop) {
  while (!data.empty()) {
    ssize_t n = ::write(file_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_errno());
    }
    data.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  if (writeback_ && size_ - told_ >= kWritebackBytes) return write_behind(stop);
  return {};
}

Result<void, std::error_code> FileReplacement::write_out_range(uint64_t from, uint64_t to, bool wait) {
  if (!writeback_ || from >= to) return {};
  if (write_out(file_.get(), from, to, wait) == 0) return {};
  if (writeback_unsupported(errno)) {
    writeback_ = false;  // the final flush does it all
    return {};
  }
  // Reported once: the system hands a write-out failure to the first caller
  // that waits for it, so the final flush would not see it again.
  return unexpected(last_errno());
}

std::error_code FileReplacement::end_flusher() {
  if (!flusher_) return {};
  const Flusher::Progress progress = flusher_->end();
  flusher_.reset();
  handed_ = std::max(handed_, progress.handed);
  on_disk_ = std::max(on_disk_, progress.durable);
  writeback_ = writeback_ && progress.writeback;
  return progress.failure;
}

Result<void, std::error_code> FileReplacement::write_behind(const std::stop_token& stop) {
  // The thread is started with the first piece, so that a small file
  // starts none.
  if (!flusher_ && !flusher_refused_) {
    flusher_ = Flusher::start(file_.get());
    flusher_refused_ = !flusher_;
  }
  told_ = size_;
  if (flusher_) {
    if (auto failure = flusher_->written(size_, stop)) return unexpected(failure);
    return {};
  }
  // Without a thread the writer hands the pieces over itself, and waits for
  // those before the last few: the data not yet on disk stays within a few
  // pieces however fast the caller writes (the rest of the system's memory
  // is not filled with this file, and the final flush stays short), and the
  // disk always has more than one piece to work on.
  CRV_TRY(write_out_range(handed_, size_, /*wait=*/false));
  handed_ = size_;
  const uint64_t behind = kPiecesAhead * kWritebackBytes;
  if (handed_ > on_disk_ + behind) {
    const uint64_t to = handed_ - behind;
    CRV_TRY(write_out_range(on_disk_, to, /*wait=*/true));
    on_disk_ = to;
  }
  return {};
}

Result<void, std::error_code> FileReplacement::commit(std::stop_token stop) {
  const auto stopped = [&]() -> Result<void, std::error_code> {
    discard();
    return unexpected(std::make_error_code(std::errc::operation_canceled));
  };
  // Without this flush the rename can reach the disk before the content does,
  // and a crash right after leaves an empty file where a whole one stood.
  // What is not yet on disk is waited for a piece at a time, so that a stop
  // is seen within one piece's write-out; the flush then has only the file's
  // size and blocks left to record, and what came since the flush behind the
  // writer.
  if (auto failure = end_flusher()) return unexpected(failure);
  CRV_TRY(write_out_range(handed_, size_, /*wait=*/false));
  handed_ = size_;
  while (writeback_ && on_disk_ < size_) {
    if (stop.stop_requested()) return stopped();
    const uint64_t to = std::min(size_, on_disk_ + kWritebackBytes);
    CRV_TRY(write_out_range(on_disk_, to, /*wait=*/true));
    on_disk_ = to;
  }
  if (stop.stop_requested()) return stopped();
  if (flush_data(file_.get()) != 0) return unexpected(last_errno());
  // A delayed write error (a full disk on a network file system) shows only here.
  if (::close(file_.release()) != 0) return unexpected(last_errno());
  // The last look at `stop`: from the rename on, the new file takes the
  // target's place whatever the caller asks.
  if (stop.stop_requested()) return stopped();
  if (::renameat(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str()) != 0) return unexpected(last_errno());
  temp_name_.clear();
  // The rename itself is an entry of the directory, made durable there.
  // Some file systems cannot flush a directory (EINVAL); theirs is
  // durable by other means or not at all.
  if (::fsync(dir_.get()) != 0 && errno != EINVAL) return unexpected(last_errno());
  return {};
}

}  // namespace corvane
