#include "config/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <vector>

#include <utf8proc.h>

namespace corvane::config {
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

Result<std::string, std::error_code> read_file(const fs::path& path, size_t max_size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(last_errno());
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    auto ec = last_errno();
    ::close(fd);
    return unexpected(ec);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_errno();
      ::close(fd);
      return unexpected(ec);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_size) {
      ::close(fd);
      return unexpected(std::make_error_code(std::errc::file_too_large));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void, std::error_code> create_directories_with_mode(const fs::path& dir, fs::perms mode) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  CRV_TRY(create_directories_with_mode(dir.parent_path(), mode));
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return unexpected(last_errno());
  return {};
}

Result<void, std::error_code> write_file_atomic(const fs::path& path, std::string_view content,
                                                fs::perms new_file_mode) {
  fs::path target = link_target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  mode_t mode = static_cast<mode_t>(new_file_mode);
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  fs::path tmp = dir / ("." + target.filename().string() + ".tmp-" + random_suffix());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(last_errno());
  auto fail = [&](std::error_code ec) -> Result<void, std::error_code> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return unexpected(ec);
  };
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_errno());
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail(last_errno());
  if (::fsync(fd) != 0) return fail(last_errno());
  if (::close(fd) != 0) {
    auto ec = last_errno();
    ::unlink(tmp.c_str());
    return unexpected(ec);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    auto ec = last_errno();
    ::unlink(tmp.c_str());
    return unexpected(ec);
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::string io_error_text(const std::error_code& code) {
  std::string text = code.message();
  return text.empty() ? std::string("I/O error") : text;
}

}  // namespace corvane::config
