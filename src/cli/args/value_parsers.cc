/*
 * Converts argument text into integers, priorities, key=value pairs and URLs, returning either the
 * value or a reason to show the user. The integer parsers deal with the sign themselves and share
 * one digit loop that checks the limit before each step. The URL parser cuts its input from the
 * outside in: scheme, fragment, query, authority, then path. It normalises and encodes each piece
 * and finally joins the pieces into the serialization. No state is kept between calls.
 */
#include "cli/args/value_parsers.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

namespace corvane::cli::args {
namespace {

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";

// Reads digits left to right; a non-digit is reported before an overflow that
// a later character would cause, the way the integer reasons are ordered.
template <class U>
Result<U, std::string> accumulate_digits(std::string_view digits, bool negative, U limit) {
  // An empty `digits` would yield 0, so callers must reject empty text and a lone sign first.
  // `limit` must be at least 9, or `limit - d` could wrap.
  U value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return unexpected(std::string(kInvalidDigit));
    U d = static_cast<U>(c - '0');
    // Tests before multiplying, so the value never overflows. With the limit 4294967295 and
    // 429496729 read so far, a 5 still fits, while a 6 lowers the bound to 429496728 and is
    // refused.
    if (value > (limit - d) / 10) return unexpected(std::string(negative ? kTooSmall : kTooLarge));
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

Result<KeyValue, std::string> parse_key_value(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return unexpected(fmt::format("Invalid key=value pair: {}", text));
  return KeyValue{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

Result<Priority, std::string> parse_priority(std::string_view text) {
  if (text.empty()) return unexpected(std::string(kEmpty));
  if (text == "+" || text == "-") return unexpected(std::string(kInvalidDigit));
  // Only "+" is stripped; a "-" stays in front and fails as an invalid digit, so "-5" never
  // reaches the range check.
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  auto n = accumulate_digits<std::uint32_t>(digits, false, std::numeric_limits<std::uint32_t>::max());
  if (!n) return unexpected(std::move(n).error());
  // 0 and 11 get the priority message with the text as typed, but a number beyond 32 bits has
  // already failed as too large.
  if (*n < 1 || *n > 10) return unexpected(fmt::format("Invalid priority: {}", text));
  return Priority{*n};
}

Result<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) return unexpected(std::string(kEmpty));
  if (text == "+" || text == "-") return unexpected(std::string(kInvalidDigit));
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  return accumulate_digits<std::uint64_t>(digits, false, std::numeric_limits<std::uint64_t>::max());
}

Result<std::int64_t, std::string> parse_i64(std::string_view text) {
  if (text.empty()) return unexpected(std::string(kEmpty));
  if (text == "+" || text == "-") return unexpected(std::string(kInvalidDigit));
  bool negative = text[0] == '-';
  std::string_view digits = (text[0] == '+' || negative) ? text.substr(1) : text;
  // The magnitude of the most negative number is one more than the largest.
  std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  auto magnitude = accumulate_digits<std::uint64_t>(digits, negative, limit);
  if (!magnitude) return unexpected(std::move(magnitude).error());
  if (negative) {
    // The magnitude 2^63 has no positive signed counterpart, so it maps straight to the minimum;
    // negating it after the cast would overflow.
    return *magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(*magnitude);
  }
  return static_cast<std::int64_t>(*magnitude);
}

Result<std::int64_t, std::string> parse_i64_in(std::string_view text, std::int64_t lo, std::int64_t hi) {
  auto n = parse_i64(text);
  if (!n) return n;
  // The message shows the parsed number, not the typed text: "+007" with bounds 1 and 5 reads "7
  // is not in 1..=5".
  if (*n < lo || *n > hi) return unexpected(fmt::format("{} is not in {}..={}", *n, lo, hi));
  return n;
}

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares exactly, so the scheme must already be lower-case. The result decides whether a
// backslash separates like "/", whether the host is lower-cased and which query set applies.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// Characters that may not appear in a host.
bool is_forbidden_host_char(char c) {
  // The explicit length is needed because the list starts with a NUL, which would otherwise end it
  // at once. Keep it equal to the number of characters when editing.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(c) != std::string_view::npos;
}

// The percent-encode sets of the URL standard, as the extra printable ASCII
// characters each adds to the C0 controls and everything above "~".
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>`?{}";
constexpr std::string_view kUserinfoSet = " \"#<>`?{}/:;=@[\\]^|";

// Works byte by byte, so a two-byte "é" becomes "%C3%A9". None of the sets holds "%", so escapes
// already present pass through and are not encoded twice.
std::string percent_encode(std::string_view text, std::string_view set) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || set.find(ch) != std::string_view::npos) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Folds only `a`; `b` must be given in lower-case. This lets "%2E" match "%2e" as an encoded dot.
bool equals_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_folded(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_folded(s, ".%2e") || equals_ascii_folded(s, "%2e.") ||
         equals_ascii_folded(s, "%2e%2e");
}

// A hierarchical path as the standard writes it back: "." and ".." segments
// resolved, the rest percent-encoded. `text` is what follows the authority.
std::string serialize_path(std::string_view text, bool special) {
  std::vector<std::string> segments;
  // The path of a special URL always begins with "/", written or not.
  if (!text.empty() && (text[0] == '/' || (special && text[0] == '\\'))) text.remove_prefix(1);
  else if (text.empty() && !special) return {};
  // Each segment runs to the next separator, and an empty one is kept: "/a/" gives "a" and "",
  // written back as "/a/". An empty special path gives one empty segment and so "/".
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\')) ++end;
    std::string_view segment = text.substr(start, end - start);
    bool last = end >= text.size();
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove, so extra ".." segments have no effect. "/a/../b"
      // becomes "/b".
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a directory, so an empty segment keeps the trailing slash:
      // "/a/.." becomes "/", not an empty path.
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, kPathSet));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

}  // namespace

Result<Url, std::string> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are not part of a URL; tabs
  // and line breaks inside it are dropped.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }

  Url url;
  std::size_t i = 0;
  // A scheme must start with a letter and run up to a colon. "example.com" therefore fails, but
  // "localhost:80" passes with "localhost" as its scheme and "80" as an opaque path.
  if (text.empty() || !is_alpha(text[0])) return unexpected(std::string("relative URL without a base"));
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' ||
                             text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return unexpected(std::string("relative URL without a base"));
  for (std::size_t k = 0; k < i; ++k) {
    char c = text[k];
    url.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // `rest` is a view into `text`, which must stay unchanged from here on; the parts stored in the
  // result are copies.
  std::string_view rest = std::string_view(text).substr(i + 1);
  bool special = is_special_scheme(url.scheme);

  auto split_off = [&rest](char mark) -> std::optional<std::string> {
    auto at = rest.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    std::string tail(rest.substr(at + 1));
    rest = rest.substr(0, at);
    return tail;
  };
  // The fragment has to come off first, because a "?" after "#" belongs to it: "a#b?c" has the
  // fragment "b?c" and no query. A mark with nothing behind it gives an empty value, not an absent
  // one.
  url.fragment = split_off('#');
  url.query = split_off('?');

  bool has_authority = false;
  if (special && url.scheme != "file") {
    // Special schemes always have an authority; any run of slashes leads to it.
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    has_authority = true;
  }
  if (has_authority) {
    // Query and fragment are already gone, so only a path separator can end the authority.
    auto end = rest.find_first_of(special ? "/\\" : "/");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" ends the user information; earlier ones belong to it and are encoded, so
    // "a@b@host" has the user name "a%40b".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto colon = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, colon), kUserinfoSet);
      if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), kUserinfoSet);
    }
    std::string_view host = authority;
    std::string_view port;
    bool bracketed = !host.empty() && host[0] == '[';
    // Colons inside brackets are part of the address, so only one right after "]" starts a port:
    // "[::1]:8080" splits into "[::1]" and "8080". Without brackets, the last colon does.
    auto colon = bracketed ? host.find("]:") : host.rfind(':');
    if (colon != std::string_view::npos) {
      std::size_t skip = bracketed ? 2 : 1;
      port = host.substr(colon + skip);
      host = host.substr(0, colon + (bracketed ? 1 : 0));
    }
    if (host.empty() && special && url.scheme != "file") return unexpected(std::string("empty host"));
    if (host.empty() && (!url.username.empty() || url.password || !port.empty()))
      return unexpected(std::string("empty host"));
    std::string h;
    for (char c : host) {
      if (!bracketed && is_forbidden_host_char(c)) return unexpected(std::string("invalid domain character"));
      h.push_back(special && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // The host of a non-special URL is opaque: kept as typed, bytes outside
    // printable ASCII percent-encoded.
    url.host = special ? h : percent_encode(h, {});
    // A colon without digits counts as no port at all.
    if (!port.empty()) {
      std::uint32_t p = 0;
      for (char c : port) {
        if (!is_digit(c)) return unexpected(std::string("invalid port number"));
        p = p * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the sum far below the 32-bit limit, however long the
        // port text is.
        if (p > 65535) return unexpected(std::string("invalid port number"));
      }
      // Schemes without a default compare unequal to every number, so their port is always kept;
      // "https" with 443 leaves it unset.
      if (default_port(url.scheme) != std::optional<std::uint16_t>(static_cast<std::uint16_t>(p)))
        url.port = static_cast<std::uint16_t>(p);
    }
  }
  // A non-special URL without an authority whose path does not begin with
  // "/" has an opaque path ("s3:bucket"), kept whole.
  bool opaque = !special && !has_authority && (rest.empty() || rest[0] != '/');
  url.path = opaque ? percent_encode(rest, {}) : serialize_path(rest, special);
  // Special schemes also encode the single quote, so "it's" becomes "it%27s" in an http query but
  // stays as typed for other schemes.
  if (url.query) url.query = percent_encode(*url.query, special ? kSpecialQuerySet : kQuerySet);
  if (url.fragment) url.fragment = percent_encode(*url.fragment, kFragmentSet);

  std::string s = url.scheme + ":";
  if (url.host) {
    s += "//";
    if (!url.username.empty() || url.password) {
      s += url.username;
      if (url.password) s += ":" + *url.password;
      s += "@";
    }
    s += *url.host;
    if (url.port) s += fmt::format(":{}", *url.port);
  }
  s += url.path;
  if (url.query) s += "?" + *url.query;
  if (url.fragment) s += "#" + *url.fragment;
  url.serialization = std::move(s);
  return url;
}

}  // namespace corvane::cli::args
