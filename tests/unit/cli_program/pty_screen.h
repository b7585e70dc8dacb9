// Test support: a pseudo-terminal to draw on and a small model of the screen
// that the drawn bytes produce, so tests can assert what a user would see
// rather than which escape sequences were used to get there.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane::cli::testing {

/// A pseudo-terminal pair in raw mode; the program side is `slave`.
class Pty {
 public:
  explicit Pty(unsigned short cols = 120) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = cols;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }

  /// Everything written to the slave side since the last call.
  std::string drain() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

/// Replays terminal output onto a grid of rows: printable text, CR, LF,
/// erase-line (ESC[2K), cursor-up (ESC[nA); colours are dropped.
class Screen {
 public:
  void feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= '@' && bytes[j] <= '~')) ++j;
        std::string arg = bytes.substr(i + 2, j - i - 2);
        char cmd = j < bytes.size() ? bytes[j] : 0;
        if (cmd == 'K') row().clear();
        if (cmd == 'A') row_ -= arg.empty() ? 1 : std::stoi(arg);
        if (row_ < 0) row_ = 0;
        i = j + 1;
        continue;
      }
      if (c == '\r') {
        col_ = 0;
      } else if (c == '\n') {
        ++row_;
        col_ = 0;
      } else {
        size_t len = 1;
        auto u = static_cast<unsigned char>(c);
        if (u >= 0xF0) len = 4;
        else if (u >= 0xE0) len = 3;
        else if (u >= 0xC0) len = 2;
        auto& r = row();
        if (static_cast<size_t>(col_) >= r.size()) r.resize(static_cast<size_t>(col_) + 1);
        r[static_cast<size_t>(col_)] = bytes.substr(i, len);
        ++col_;
        i += len;
        continue;
      }
      ++i;
    }
  }

  /// The visible rows, trailing empty rows removed.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : rows_) {
      std::string s;
      for (const auto& cell : r) s += cell.empty() ? " " : cell;
      out.push_back(s);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

 private:
  std::vector<std::string>& row() {
    if (static_cast<size_t>(row_) >= rows_.size()) rows_.resize(static_cast<size_t>(row_) + 1);
    return rows_[static_cast<size_t>(row_)];
  }
  std::vector<std::vector<std::string>> rows_;
  int row_ = 0;
  int col_ = 0;
};

}  // namespace corvane::cli::testing
