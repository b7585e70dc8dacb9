/*
 * Styles an example text for the terminal. examples_help strips the line breaks around the text,
 * then walks it line by line, using trim_start only to tell blank, comment and command lines
 * apart; the output keeps each line's own indentation.
 */
#include "cli/args/examples_help.h"

#include <utf8proc.h>

#include "cli/args/text.h"

namespace corvane::cli::args {
namespace {

// The line without its leading Unicode white space.
std::string_view trim_start(std::string_view line) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(line.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(line.size());
  std::size_t skipped = 0;
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // utf8proc returns a negative number for bytes that are not valid UTF-8; they count as
    // non-blank and end the scan.
    if (n <= 0) break;
    auto cat = utf8proc_category(cp);
    // The control characters are listed by hand because Unicode puts them in category Cc, not in a
    // separator category.
    bool space = cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 0x85 ||
                 cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
    if (!space) break;
    p += n;
    left -= n;
    skipped += static_cast<std::size_t>(n);
  }
  return line.substr(skipped);
}

}  // namespace

std::string examples_help(std::string_view text) {
  std::string out;
  out += style::kBold;
  out += style::kUnderline;
  out += "Examples";
  out += style::kReset;
  // Line breaks around the text go; a carriage return directly before a line
  // feed belongs to the line break, so CRLF texts render like LF texts.
  while (!text.empty()) {
    if (text.front() == '\n') {
      text.remove_prefix(1);
    } else if (text.substr(0, 2) == "\r\n") {
      text.remove_prefix(2);
    } else {
      break;
    }
  }
  while (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  // A text that is empty or holds nothing but line breaks yields the bare heading.
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = trim_start(line);
    // A line of blanks alone shrinks to a line feed, without styles or its blanks.
    if (rest.empty()) {
      out += '\n';
    } else {
      // For "  # list" the style comes first, then the line feed, the unchanged line and the
      // reset.
      out += rest.front() == '#' ? style::kDim : style::kBold;
      out += '\n';
      out += line;
      out += style::kReset;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace corvane::cli::args
