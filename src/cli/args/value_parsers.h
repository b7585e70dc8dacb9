// Typed argument values and the parsers that read them from command-line
// text. Each parser returns the value or the reason the user is shown after
// "invalid value '...' for '...': ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::cli::args {

/// One "key=value" pair of a repeatable job-argument option. Split at the
/// first "=", so the value may itself hold "="; neither part is trimmed.
struct KeyValue {
  std::string key;
  std::string value;
  bool operator==(const KeyValue&) const = default;
};

/// A job priority, 1 to 10, 10 the highest.
struct Priority {
  std::uint32_t value = 0;
  bool operator==(const Priority&) const = default;
};

/// An absolute URL read by the basic URL parsing rules: the scheme is
/// lower-cased, hosts of special schemes too; "." and ".." path segments are
/// resolved and the path, query, fragment and user information are
/// percent-encoded the way the URL standard writes them back.
struct Url {
  std::string scheme;
  std::optional<std::string> host;  // absent for URLs without "//"
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string username;
  std::optional<std::string> password;
  /// The URL written out again, the form handlers pass on.
  std::string serialization;
  bool operator==(const Url&) const = default;
};

/// A value parser's refusal: the reason text shown to the user.
using ValueResult = std::string;

Result<KeyValue, std::string> parse_key_value(std::string_view text);
Result<Priority, std::string> parse_priority(std::string_view text);

/// Decimal unsigned 64-bit integer, one optional leading "+"; the reasons are
/// the familiar integer-parse texts ("invalid digit found in string", ...).
Result<std::uint64_t, std::string> parse_u64(std::string_view text);
/// Decimal signed 64-bit integer with an optional sign.
Result<std::int64_t, std::string> parse_i64(std::string_view text);
/// A signed integer that must lie in [lo, hi]; outside it the reason reads
/// "<n> is not in <lo>..=<hi>".
Result<std::int64_t, std::string> parse_i64_in(std::string_view text, std::int64_t lo, std::int64_t hi);
/// An absolute URL; a text without a scheme fails with "relative URL without a base".
Result<Url, std::string> parse_url(std::string_view text);

}  // namespace corvane::cli::args
