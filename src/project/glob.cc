#include "project/glob.h"

namespace corvane::project {

namespace {

void append_literal(std::string& out, char c) {
  static const std::string_view special = "\\^$.|?*+()[]{}/";
  if (special.find(c) != std::string_view::npos) out += '\\';
  out += c;
}

/// Converts pattern[i..] up to `stop` (',' or '}' inside braces) and leaves i on the stop.
Result<void, std::string> convert(std::string_view p, size_t& i, bool in_braces, bool escapes, std::string& out) {
  while (i < p.size()) {
    char c = p[i];
    if (escapes && c == '\\' && i + 1 < p.size()) {
      append_literal(out, p[i + 1]);
      i += 2;
      continue;
    }
    if (in_braces && (c == ',' || c == '}')) return {};
    if (c == '*') {
      bool starts_component = i == 0 || p[i - 1] == '/';
      if (i + 1 < p.size() && p[i + 1] == '*') {
        size_t after = i + 2;
        bool ends_component = after == p.size() || p[after] == '/' || (in_braces && (p[after] == ',' || p[after] == '}'));
        if (starts_component && ends_component) {
          if (after < p.size() && p[after] == '/') {
            out += "(?:.*/)?";  // "**/": zero or more directories
            i = after + 1;
          } else {
            out += ".*";  // trailing "**": everything below
            i = after;
          }
          continue;
        }
        i = after;
        out += "[^/]*";
        continue;
      }
      out += "[^/]*";
      ++i;
    } else if (c == '?') {
      out += "[^/]";
      ++i;
    } else if (c == '[') {
      size_t j = i + 1;
      std::string cls = "[";
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        cls += '^';
        ++j;
      }
      bool first = true;
      bool closed = false;
      for (; j < p.size(); ++j) {
        char d = p[j];
        if (d == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (d == '\\' || d == '^' || d == '[' || d == ']') cls += '\\';
        cls += d;
      }
      if (!closed) return unexpected(std::string("unclosed character class"));
      if (cls.size() > 1 && cls[1] == '^') cls += "/";  // a negated class never crosses a directory
      out += cls + "]";
      i = j + 1;
    } else if (c == '{') {
      if (in_braces) return unexpected(std::string("nested alternates are not allowed"));
      ++i;
      out += "(?:";
      for (;;) {
        CRV_TRY(convert(p, i, true, escapes, out));
        if (i >= p.size()) return unexpected(std::string("unclosed alternates"));
        if (p[i] == '}') {
          ++i;
          break;
        }
        out += '|';
        ++i;
      }
      out += ')';
    } else {
      append_literal(out, c);
      ++i;
    }
  }
  if (in_braces) return unexpected(std::string("unclosed alternates"));
  return {};
}

}  // namespace

Result<std::string, std::string> glob_to_regex(std::string_view pattern, bool backslash_escapes) {
  std::string out;
  size_t i = 0;
  CRV_TRY(convert(pattern, i, false, backslash_escapes, out));
  return out;
}

Result<Glob, std::string> Glob::compile(std::string_view pattern) {
  CRV_ASSIGN_OR_RETURN(std::string body, glob_to_regex(pattern));
  try {
    auto re = std::make_shared<const std::regex>("^" + body + "$", std::regex::ECMAScript | std::regex::optimize);
    return Glob(std::string(pattern), std::move(re));
  } catch (const std::regex_error&) {
    return unexpected(std::string("malformed pattern"));
  }
}

bool Glob::matches(std::string_view path) const {
  return std::regex_match(path.begin(), path.end(), *re_);
}

}  // namespace corvane::project
