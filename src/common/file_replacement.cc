#include "common/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

namespace corvane {
namespace fs = std::filesystem;

namespace {

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

/// Follows links (a chain of them included) to the path that is really written.
fs::path link_target(const fs::path& path) {
  std::error_code ec;
  fs::path p = path;
  for (int i = 0; i < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

std::string random_suffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 12; ++i) s += digits[gen() % 36];
  return s;
}

}  // namespace

Result<FileReplacement, std::error_code> FileReplacement::begin(const fs::path& path,
                                                                std::optional<fs::perms> new_file_mode) {
  fs::path target = link_target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  std::optional<mode_t> mode;
  if (new_file_mode) mode = static_cast<mode_t>(*new_file_mode);
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  fs::path temp = dir / ("." + target.filename().string() + ".tmp-" + random_suffix());
  // Without a mode to set, the create itself gives the usual one (the umask
  // applied); with one, the file stays private until it is set.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
  if (fd < 0) return unexpected(last_errno());
  FileReplacement out(std::move(target), std::move(temp), fd);
  if (mode && ::fchmod(fd, *mode) != 0) return unexpected(last_errno());
  return out;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_) {
  other.temp_.clear();
}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.temp_.clear();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Result<void, std::error_code> FileReplacement::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_errno());
    }
    data.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  return {};
}

Result<void, std::error_code> FileReplacement::commit(bool durable) {
  if (durable && ::fsync(fd_) != 0) return unexpected(last_errno());
  // A delayed write error (a full disk on a network file system) shows only here.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return unexpected(last_errno());
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return unexpected(last_errno());
  temp_.clear();
  if (durable) {
    // Make the rename itself durable.
    fs::path dir = target_.parent_path();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

}  // namespace corvane
