/*
 * Turns an operation's arguments and the resolved settings into a request held entirely as data. A
 * builder fills a path template with format_path, appends a QueryString's text where the operation
 * has one, and passes the result to start_request, which checks the endpoint and sets the common
 * headers. A body is assembled with JsonBodyWriter and attached through set_json_body. Bad
 * endpoints, header names, header values and path segments all come back through
 * request_build_error, so callers see one error shape whichever step refused.
 */
#include "api/request.h"

#include <algorithm>
#include <cassert>
#include <cctype>

#include "api/json_text.h"
#include "common/error_codes.h"
#include "common/log.h"

namespace corvane::api {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Takes an unsigned byte so that the shift yields an index from 0 to 15: 0xE9 becomes "%E9".
void append_percent(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xf]);
}

// '/' is in the set so that a name holding one stays a single segment. '%' is in it so that text
// which already looks encoded survives as literal text: "a%2Fb" goes out as "a%252Fb".
bool in_path_segment_set(unsigned char c) {
  if (c < 0x20 || c >= 0x7f) return true;
  switch (c) {
    case ' ': case '"': case '#': case '%': case '/': case '<': case '>':
    case '?': case '`': case '{': case '}':
      return true;
    default:
      return false;
  }
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// RFC 9110 token characters, for header names.
bool is_token_char(unsigned char c) {
  if (is_ascii_alnum(c)) return true;
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because this form of std::equal reads as many bytes from b
  // as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  // The inner cast matters: std::tolower is undefined for the negative values a plain char can
  // hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Status check_api_endpoint(const config::Uri& endpoint) {
  if (endpoint.scheme.empty() || endpoint.host.empty()) {
    return request_build_error("the API endpoint needs a scheme and a host");
  }
  // The bearer key rides on every request: it goes out over TLS, or in the
  // clear only when the endpoint says "http" (a local server) in so many words.
  if (endpoint.scheme != "https" && endpoint.scheme != "http") {
    return request_build_error("the API endpoint's scheme must be https or http");
  }
  // Credentials in the endpoint would be dropped without a word: the key is
  // what authenticates.
  if (endpoint.has_user_info) return request_build_error("the API endpoint must not carry user information");
  return {};
}

std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

Error request_build_error(std::string detail) {
  // The fixed text is the outer error and the detail its cause; the code sits on the outer one.
  return Error("error building request", Error(std::move(detail))).with_code(kRequestBuildErrorCode);
}

Status check_header_value(std::string_view name, std::string_view value) {
  // Iterating as unsigned char lets bytes from 0x80 upward pass; as signed char they would be
  // negative and fail the "< 0x20" test.
  for (unsigned char c : value) {
    // The value itself stays out of the message: it may be the API key.
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return request_build_error("invalid value for header \"" + std::string(name) + "\"");
    }
  }
  return {};
}

// The pointer refers into headers_, so a later set_header that appends can invalidate it, and one
// that replaces the value changes what it shows.
const std::string* PreparedRequest::header(std::string_view name) const {
  for (const auto& h : headers_) {
    if (equals_ignore_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

Status PreparedRequest::set_header(std::string_view name, std::string value) {
  // std::all_of is true for an empty range, hence the separate test for an empty name.
  if (name.empty() || !std::all_of(name.begin(), name.end(),
                                   [](unsigned char c) { return is_token_char(c); })) {
    return request_build_error("invalid header name \"" + std::string(name) + "\"");
  }
  // Both checks come before the first change to headers_, which is what leaves the request
  // untouched on failure.
  CRV_TRY(check_header_value(name, value));
  for (auto& h : headers_) {
    if (equals_ignore_case(h.name, name)) {
      h.value = std::move(value);
      return {};
    }
  }
  headers_.push_back(Header{to_lower(name), std::move(value)});
  return {};
}

void PreparedRequest::set_json_body(std::string body) {
  // Both values are fixed texts or digits, so they always pass the check.
  (void)set_header("content-type", "application/json");
  (void)set_header("content-length", std::to_string(body.size()));
  // The move comes last because content-length is taken from body.size(), a count of bytes, not
  // characters.
  body_ = std::move(body);
}

std::string encode_path_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (in_path_segment_set(c)) {
      append_percent(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A space becomes "+", so a literal plus has to be escaped to stay distinct: "a b+c" becomes
// "a+b%2Bc".
std::string encode_query_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (c == ' ') {
      out.push_back('+');
    } else if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      append_percent(out, c);
    }
  }
  return out;
}

// For example, "/x/{}/y/{}" with "main" and "a/b" gives "/x/main/y/a%2Fb". The template's own text
// is copied without encoding.
Result<std::string> format_path(std::string_view path_template,
                                std::initializer_list<std::string_view> segments) {
  std::string out;
  auto next = segments.begin();
  size_t pos = 0;
  while (pos < path_template.size()) {
    // The search runs over the template, not the output, so a "{}" inside an argument is never
    // taken for a hole.
    size_t hole = path_template.find("{}", pos);
    if (hole == std::string_view::npos) {
      out.append(path_template.substr(pos));
      break;
    }
    out.append(path_template.substr(pos, hole - pos));
    // A template with more holes than arguments is a programming error.
    assert(next != segments.end());
    std::string_view segment = *next++;
    // Tested on the raw segment, since encoding leaves dots alone. A segment given as "%2e%2e"
    // passes, but its percent signs are encoded, so it no longer reads as "..".
    if (segment.empty() || segment == "." || segment == "..") {
      return request_build_error("invalid path segment \"" + std::string(segment) + "\"");
    }
    out += encode_path_segment(segment);
    pos = hole + 2;
  }
  assert(next == segments.end());
  return out;
}

QueryString& QueryString::add(std::string_view key, std::optional<std::string_view> value) {
  if (!value) return *this;
  // A size above 1 means a pair already follows the initial "?". The key is appended as it stands,
  // so it must need no encoding.
  if (text_.size() > 1) text_.push_back('&');
  text_.append(key);
  text_.push_back('=');
  text_ += encode_query_value(*value);
  return *this;
}

QueryString& QueryString::add(std::string_view key, const std::optional<std::string>& value) {
  if (!value) return *this;
  // Naming the optional type picks the string_view overload; a bare std::string would convert
  // equally well to either text overload.
  return add(key, std::optional<std::string_view>(*value));
}

QueryString& QueryString::add(std::string_view key, std::optional<uint64_t> value) {
  if (!value) return *this;
  return add(key, std::optional<std::string>(std::to_string(*value)));
}

std::string json_string_map(const std::map<std::string, std::string>& map) {
  std::string out = "{";
  for (const auto& [k, v] : map) {
    if (out.size() > 1) out.push_back(',');
    write_json_string(out, k);
    out.push_back(':');
    write_json_string(out, v);
  }
  out.push_back('}');
  return out;
}

// Leaves the object waiting for a value, so each caller must append exactly one value straight
// after.
void JsonBodyWriter::key(std::string_view key) {
  if (text_.size() > 1) text_.push_back(',');
  write_json_string(text_, key);
  text_.push_back(':');
}

JsonBodyWriter& JsonBodyWriter::string(std::string_view k, std::string_view value) {
  key(k);
  write_json_string(text_, value);
  return *this;
}

JsonBodyWriter& JsonBodyWriter::optional_string(std::string_view k,
                                                    const std::optional<std::string>& value) {
  if (value) string(k, *value);
  return *this;
}

JsonBodyWriter& JsonBodyWriter::boolean(std::string_view k, bool value) {
  key(k);
  text_ += value ? "true" : "false";
  return *this;
}

JsonBodyWriter& JsonBodyWriter::string_map(std::string_view k,
                                               const std::map<std::string, std::string>& map) {
  // This test must precede key(), or an empty map would leave a key behind with no value.
  if (map.empty()) return *this;
  key(k);
  text_ += json_string_map(map);
  return *this;
}

// The endpoint is checked before the key is attached. Nothing is inserted between the origin and
// path_and_query, so the latter must begin with "/".
Result<PreparedRequest> start_request(HttpMethod method, std::string_view path_and_query,
                                      const config::ResolvedConfig& config) {
  CRV_TRY(check_api_endpoint(config.api_endpoint));
  // Scheme and authority of the endpoint are the part every request URI keeps.
  PreparedRequest request(method, config.api_endpoint.origin() + std::string(path_and_query));
  CRV_TRY(request.set_header("user-agent", config.client_version));
  if (config.api_key) {
    // A key holding a line break fails the build here, and the error names the header without
    // showing the key.
    CRV_TRY(request.set_header("authorization", "Bearer " + *config.api_key));
  } else {
    log::emit(log::Level::Warn, "corvane::api", "no API key provided");
  }
  return request;
}

}  // namespace corvane::api
