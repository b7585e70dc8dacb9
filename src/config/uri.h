// The parsed API endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::config {

/// A request-target URI as HTTP clients accept it: absolute ("https://host:443/base"),
/// an authority alone ("host:8080"), an origin path ("/x") or "*".
/// Parsing lives with configuration resolution; consumers only read the parts.
struct Uri {
  std::string scheme;               ///< "https", "http", or empty when none was given
  std::string host;                 ///< empty for a path-only or "*" form
  std::optional<uint16_t> port;     ///< as written; absent means the scheme's default
  std::string path;                 ///< as written, possibly empty
  std::optional<std::string> query; ///< without the "?"
  bool has_user_info = false;       ///< "user@" came before the host; its text is not kept

  /// The text form, scheme and authority first ("https://host:8080/path?q").
  std::string to_string() const;
  /// Scheme, host and port only ("https://host:8080"), for joining request paths.
  std::string origin() const;
};

/// Parses an endpoint text in one of the forms above. The error says what is
/// wrong without echoing the input.
Result<Uri, std::string> parse_uri(std::string_view text);

}  // namespace corvane::config
