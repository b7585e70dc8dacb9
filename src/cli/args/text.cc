/*
 * Turns raw command-line text into forms fit for help screens, error tips and debug output.
 * Similarity and quoting first decode UTF-8 into code points, so an accented letter in one code
 * point counts once and broken bytes become a visible replacement character, while style stripping
 * and lower-casing work directly on bytes. Suggestions are built on the similarity score. The
 * functions share no state and can be called in any order.
 */
#include "cli/args/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

#include "common/utf8.h"

namespace corvane::cli::args {
namespace {

// Decodes `text` into code points; each ill-formed sequence becomes U+FFFD.
std::vector<utf8proc_int32_t> code_points(std::string_view text) {
  std::vector<utf8proc_int32_t> out;
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text.substr(i));
    out.push_back(static_cast<utf8proc_int32_t>(c.code_point));
    i += c.length;
  }
  return out;
}

void append_code_point(std::string& out, utf8proc_int32_t cp) {
  // A code point needs at most four bytes in UTF-8; the buffer has no terminator, so the returned
  // length decides how much is appended.
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string strip_styles(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      // Only a sequence that ends in 'm' is dropped, so "\x1b[1;31mHi" becomes "Hi"; a cut-off or
      // different sequence such as "\x1b[2K" is copied unchanged.
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

double jaro(std::string_view a_text, std::string_view b_text) {
  auto a = code_points(a_text);
  auto b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal characters match only within this distance of each other. For "stauts" and "status" it
  // is 6 / 2 - 1 = 2; very short texts give 0 rather than letting the unsigned subtraction wrap.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_hit(a.size()), b_hit(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_hit[j] && a[i] == b[j]) {
        a_hit[i] = b_hit[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  // Walks the matched characters of both texts in order; both sides hold equally many, so j cannot
  // run past the end. "stauts" against "status" has 6 matches and 2 out of place, giving (1 + 1 +
  // 5/6) / 3, about 0.94.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
  std::string best;
  double best_score = 0.7;
  bool found = false;
  for (const auto& candidate : candidates) {
    double score = jaro(word, candidate);
    if (score > 0.7 && (!found || score >= best_score)) {
      best = candidate;
      best_score = score;
      found = true;
    }
  }
  return best;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (auto cp : code_points(text)) {
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default: {
        auto category = utf8proc_category(cp);
        bool printable = cp >= 0x20 && cp != 0x7F && category != UTF8PROC_CATEGORY_CC &&
                         category != UTF8PROC_CATEGORY_CF && category != UTF8PROC_CATEGORY_CS &&
                         category != UTF8PROC_CATEGORY_CO && category != UTF8PROC_CATEGORY_CN &&
                         category != UTF8PROC_CATEGORY_ZL && category != UTF8PROC_CATEGORY_ZP;
        if (printable) {
          append_code_point(out, cp);
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
      }
    }
  }
  out += '"';
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace corvane::cli::args
