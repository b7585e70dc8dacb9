// Prepared catalog requests and the parts every request builder shares.
//
// A builder turns an operation's arguments and the resolved settings into a
// `PreparedRequest` without touching the network; the front end's sender adds
// what only it knows (the trace header) and hands it to the `RestAgent`.
// Keeping the two apart lets every URI, header and body be tested as data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error_codes.h"
#include "common/result.h"
#include "config/resolved_config.h"

namespace corvane::api {

/// The methods the catalog API uses.
enum class HttpMethod { Get, Post, Patch, Delete };

/// "GET", "POST", "PATCH" or "DELETE".
std::string_view method_name(HttpMethod method);

struct Header {
  std::string name;
  std::string value;
};

/// One request, complete except for what the sender chooses to add.
///
/// Headers can only be added through `set_header`, which refuses values that
/// would split into extra header lines once on the wire; the agent can
/// therefore send whatever it is given.
class PreparedRequest {
 public:
  PreparedRequest(HttpMethod method, std::string uri) : method_(method), uri_(std::move(uri)) {}

  HttpMethod method() const { return method_; }
  /// Absolute URI: the endpoint's scheme and authority, the encoded path and
  /// the query (with its "?" when the operation has one).
  const std::string& uri() const { return uri_; }
  /// Headers in the order they were set; names are lower case.
  const std::vector<Header>& headers() const { return headers_; }
  /// The value of a header, or nullptr; names compare case-insensitively.
  const std::string* header(std::string_view name) const;
  /// The JSON body; empty for operations without one.
  const std::string& body() const { return body_; }

  /// Sets a header, replacing one of the same name (case-insensitively) in
  /// place. Fails with a build error for a value holding a control byte other
  /// than tab, or a name that is no HTTP token; the request is then unchanged.
  Status set_header(std::string_view name, std::string value);

  /// Attaches a JSON body with its "content-type" and "content-length".
  void set_json_body(std::string body);

 private:
  HttpMethod method_;
  std::string uri_;
  std::vector<Header> headers_;
  std::string body_;
};

/// A build failure: "error building request" caused by `detail`.
Error request_build_error(std::string detail);

/// Whether the service can be called at `endpoint`: scheme https (TLS) or http
/// (in the clear, for local servers and tests), a host, and no user
/// information. Catalog requests and the job-service channel both ask this
/// before anything connects, so an endpoint is accepted or refused alike on
/// both sides, with the same build error.
Status check_api_endpoint(const config::Uri& endpoint);

/// Checks a header value as the HTTP layer would before sending: a byte below
/// 0x20 other than tab, or 0x7F, is refused (CR and LF would start a header
/// line of their own). Bytes from 0x80 upward pass.
Status check_header_value(std::string_view name, std::string_view value);

/// Percent-encodes one path segment: control bytes, space, `"#%/<>?`{}`, 0x7F
/// and every byte from 0x80 upward become "%XX"; everything else is copied.
std::string encode_path_segment(std::string_view segment);

/// Encodes one query value: every byte but ASCII letters, digits, space and
/// `*-._` becomes "%XX", then spaces become "+".
std::string encode_query_value(std::string_view value);

/// Fills a path template, one encoded segment per "{}", in order.
///
/// "", "." and ".." are refused: servers and proxies resolve dot segments, so
/// deleting a table named ".." would otherwise delete whatever the path above
/// it names, and an empty segment would silently address the collection.
Result<std::string> format_path(std::string_view path_template,
                                std::initializer_list<std::string_view> segments);

/// The query string of a listing or a table call: "?" always, then
/// "key=value" for each present value, in the order given, joined by "&".
class QueryString {
 public:
  /// Adds the pair when `value` is present; an empty value still writes "key=".
  QueryString& add(std::string_view key, const std::optional<std::string>& value);
  QueryString& add(std::string_view key, std::optional<std::string_view> value);
  QueryString& add(std::string_view key, std::optional<uint64_t> value);
  /// "?" followed by the pairs.
  const std::string& text() const { return text_; }

 private:
  std::string text_ = "?";
};

/// Writes one compact JSON object with keys in the order they are added;
/// the request bodies' key order is part of the API.
class JsonBodyWriter {
 public:
  JsonBodyWriter& string(std::string_view key, std::string_view value);
  /// Leaves the key out when the value is absent (never writes null).
  JsonBodyWriter& optional_string(std::string_view key, const std::optional<std::string>& value);
  JsonBodyWriter& boolean(std::string_view key, bool value);
  /// Leaves the key out when the map is empty; keys in ascending byte order.
  JsonBodyWriter& string_map(std::string_view key, const std::map<std::string, std::string>& map);
  /// The object text, "{}" when no key was written.
  std::string finish() const { return text_ + "}"; }

 private:
  void key(std::string_view key);
  std::string text_ = "{";
};

/// Writes `map` as a compact JSON object of strings in ascending key order.
std::string json_string_map(const std::map<std::string, std::string>& map);

/// Starts a request on the configured endpoint: its scheme and authority
/// with `path_and_query` (any path or query of the endpoint is dropped),
/// then "user-agent" and, when a key is configured, "authorization".
///
/// Without an API key the warning "no API key provided" is logged and the
/// request is built without "authorization". A header value the HTTP layer
/// would refuse, or an endpoint without scheme or host, fails the build.
Result<PreparedRequest> start_request(HttpMethod method, std::string_view path_and_query,
                                      const config::ResolvedConfig& config);

}  // namespace corvane::api
