#include "common/table.h"

#include <algorithm>
#include <cstring>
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

/// A cell that a tab ends: where the tab is, and the cell's width until its
/// column's width is known, then the spaces that replace the tab.
struct PaddedCell {
  size_t tab;
  size_t width_or_pad;
};

}  // namespace

size_t display_width(std::string_view text, bool count_escapes) {
  size_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Printable ASCII is one column a byte; asking utf8proc for each of them
    // was most of the cost of aligning a large table.
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7f) {
      ++width;
      ++i;
      continue;
    }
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

void append_aligned_columns(std::string_view text, std::string& out, const TabWriterOptions& options) {
  // Lines are the pieces between newlines (a trailing newline leaves an empty
  // last line); cells the pieces of a line between tabs. Only the cells that
  // a tab ends are measured and padded, and the output is the text with each
  // of those tabs replaced by its spaces.
  if (text.empty()) return;
  std::vector<PaddedCell> cells;
  cells.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\t')));
  std::vector<size_t> line_cells;  // line i's padded cells: [line_cells[i], line_cells[i + 1])
  line_cells.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 2);
  line_cells.push_back(0);
  size_t cell_start = 0;
  bool plain = true;  // the cell so far is printable ASCII, one column a byte
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      std::string_view cell = text.substr(cell_start, i - cell_start);
      cells.push_back({i, plain ? cell.size() : display_width(cell, options.count_escapes)});
      cell_start = i + 1;
      plain = true;
    } else if (c == '\n') {
      line_cells.push_back(cells.size());
      cell_start = i + 1;
      plain = true;
    } else if (c < 0x20 || c >= 0x7f) {
      plain = false;
    }
  }
  line_cells.push_back(cells.size());
  const size_t lines = line_cells.size() - 1;

  // Column c lives over each maximal run of consecutive lines that pad a cell
  // in it, and is as wide as its widest cell there. A line padding columns
  // 0..n-1 ends the runs of columns n and up, so the open runs are always
  // those of the first few columns.
  std::vector<size_t> run_start, run_width;  // by column
  size_t spaces = 0;                         // padding in all
  auto close_runs = [&](size_t from_col, size_t line) {
    for (size_t col = from_col; col < run_start.size(); ++col) {
      for (size_t j = run_start[col]; j < line; ++j) {
        PaddedCell& cell = cells[line_cells[j] + col];
        cell.width_or_pad = run_width[col] - cell.width_or_pad + options.padding;
        spaces += cell.width_or_pad;
      }
    }
    run_start.resize(from_col);
    run_width.resize(from_col);
  };
  for (size_t i = 0; i < lines; ++i) {
    size_t padded = line_cells[i + 1] - line_cells[i];
    if (padded < run_start.size()) close_runs(padded, i);
    for (size_t col = 0; col < padded; ++col) {
      if (col == run_start.size()) {
        run_start.push_back(i);
        run_width.push_back(options.min_width);
      }
      run_width[col] = std::max(run_width[col], cells[line_cells[i] + col].width_or_pad);
    }
  }
  close_runs(0, lines);

  // Sized once and filled in place: appending piece by piece costs more than
  // the alignment itself on a large table.
  size_t at = out.size();
  out.resize(at + text.size() - cells.size() + spaces);  // the tabs go
  char* dst = out.data() + at;
  size_t from = 0;
  for (const PaddedCell& cell : cells) {
    std::memcpy(dst, text.data() + from, cell.tab - from);
    dst += cell.tab - from;
    std::memset(dst, ' ', cell.width_or_pad);
    dst += cell.width_or_pad;
    from = cell.tab + 1;
  }
  std::memcpy(dst, text.data() + from, text.size() - from);
}

std::string align_columns(std::string_view text, const TabWriterOptions& options) {
  std::string out;
  append_aligned_columns(text, out, options);
  return out;
}

bool TabWriter::flush() {
  if (!buffer_.empty()) out_ << align_columns(buffer_, options_);
  buffer_.clear();
  out_.flush();
  return static_cast<bool>(out_);
}

}  // namespace corvane
