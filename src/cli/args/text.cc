#include "cli/args/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

namespace corvane::cli::args {
namespace {

// How many bytes at `p` form one ill-formed sequence: the longest start of a
// well-formed sequence found there (at least one byte), so that a character
// cut short becomes one replacement character, as Unicode recommends.
utf8proc_ssize_t ill_formed_length(const utf8proc_uint8_t* p, utf8proc_ssize_t left) {
  std::uint8_t lead = p[0];
  int need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  }
  utf8proc_ssize_t n = 1;
  for (int k = 0; k < need && n < left; ++k, ++n) {
    std::uint8_t c = p[n];
    if (k == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
  }
  return n;
}

// Decodes `text` into code points; each ill-formed sequence becomes U+FFFD.
std::vector<utf8proc_int32_t> code_points(std::string_view text) {
  std::vector<utf8proc_int32_t> out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out.push_back(0xFFFD);
      n = ill_formed_length(p, left);
    } else {
      out.push_back(cp);
    }
    p += n;
    left -= n;
  }
  return out;
}

void append_code_point(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  for (auto cp : code_points(text)) append_code_point(out, cp);
  return out;
}

std::string strip_styles(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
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
