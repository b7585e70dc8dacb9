// Column alignment for the program's tables.
//
// Commands write lines of tab-separated cells; the writer holds them until it
// is flushed and then pads every cell but the last of a line so that the cells
// of one column start at the same place. A column lives over a block of
// consecutive lines that have a cell in it, so a line without a tab ends every
// block and is written as it is. Holding everything until the flush means a
// command that fails midway prints no partial table.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

struct TabWriterOptions {
  /// Narrowest column, before padding.
  size_t min_width = 2;
  /// Spaces after every cell but the last of a line.
  size_t padding = 2;
  /// Whether ANSI escape sequences (styles) count toward a cell's width. Most
  /// tables leave them out so that coloured and plain cells line up; the config
  /// listing counts them.
  bool count_escapes = false;
};

/// Aligns `text` (lines of tab-separated cells) in one pass.
std::string align_columns(std::string_view text, const TabWriterOptions& options = {});
/// The same, appended to `out`: a caller that aligns block after block can
/// keep one output buffer.
void append_aligned_columns(std::string_view text, std::string& out, const TabWriterOptions& options = {});

/// Buffers text until `flush`, then writes it aligned to `out`.
class TabWriter {
 public:
  explicit TabWriter(std::ostream& out, TabWriterOptions options = {}) : out_(out), options_(options) {
    buffer_.reserve(1024);
  }
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  void write(std::string_view text) { buffer_ += text; }
  TabWriter& operator<<(std::string_view text) {
    write(text);
    return *this;
  }
  /// Writes what was buffered, aligned; false when the stream failed.
  bool flush();
  /// Drops what was buffered without writing it.
  void discard() { buffer_.clear(); }

 private:
  std::ostream& out_;
  TabWriterOptions options_;
  std::string buffer_;
};

/// The width of `text` in terminal columns (East Asian wide characters count
/// two, combining marks none); ANSI escape sequences count only when asked.
size_t display_width(std::string_view text, bool count_escapes = false);

}  // namespace corvane
