#include "common/table.h"

#include <algorithm>
#include <vector>

#include <utf8proc.h>

namespace corvane {
namespace {

/// Length of the ANSI escape sequence starting at `text[i]` (an ESC), or 0.
size_t escape_length(std::string_view text, size_t i) {
  if (i + 1 >= text.size() || text[i + 1] != '[') return 0;
  for (size_t j = i + 2; j < text.size(); ++j) {
    unsigned char c = static_cast<unsigned char>(text[j]);
    if (c >= 0x40 && c <= 0x7e) return j - i + 1;
    if (c < 0x20 || c > 0x3f) return 0;
  }
  return 0;
}

struct Cell {
  std::string_view text;
  size_t width;
};

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

size_t display_width(std::string_view text, bool count_escapes) {
  size_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!count_escapes && text[i] == '\x1b') {
      if (size_t n = escape_length(text, i)) {
        i += n;
        continue;
      }
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                          static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {  // a stray byte takes one column
      ++width;
      ++i;
      continue;
    }
    if (cp == 0x1b && count_escapes) {
      ++width;  // an escape sequence counts byte for byte, like any text
    } else {
      int w = utf8proc_charwidth(cp);
      if (w > 0) width += static_cast<size_t>(w);
      else if (count_escapes && cp < 0x20) width += 1;
    }
    i += static_cast<size_t>(n);
  }
  return width;
}

std::string align_columns(std::string_view text, const TabWriterOptions& options) {
  std::vector<std::vector<Cell>> lines;
  for (std::string_view line : split(text, '\n')) {
    std::vector<Cell> cells;
    for (std::string_view cell : split(line, '\t')) cells.push_back({cell, display_width(cell, options.count_escapes)});
    lines.push_back(std::move(cells));
  }
  // widths[i][c]: the width of column c over the block of consecutive lines
  // from line i on that have a cell in column c followed by a tab.
  std::vector<std::vector<size_t>> widths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t padded = lines[i].size() - 1;  // every cell but the last is padded
    for (size_t col = widths[i].size(); col < padded; ++col) {
      size_t width = options.min_width;
      size_t end = i;
      while (end < lines.size() && col + 1 < lines[end].size()) {
        width = std::max(width, lines[end][col].width);
        ++end;
      }
      for (size_t j = i; j < end; ++j) widths[j].push_back(width);
    }
  }
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& cells = lines[i];
    for (size_t c = 0; c < cells.size(); ++c) {
      out += cells[c].text;
      if (c + 1 < cells.size()) out.append(widths[i][c] - cells[c].width + options.padding, ' ');
    }
    if (i + 1 < lines.size()) out += '\n';
  }
  return out;
}

bool TabWriter::flush() {
  if (!buffer_.empty()) out_ << align_columns(buffer_, options_);
  buffer_.clear();
  out_.flush();
  return static_cast<bool>(out_);
}

}  // namespace corvane
