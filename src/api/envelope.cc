/*
 * Sorts a reply body into an error or a data response. read_api_response parses the text into an
 * ordered tree, tries the error form and then the data form, and returns the first that matches.
 * The matchers walk the member lists themselves, which lets them reject a repeated known key, and
 * they skip unknown keys. An empty optional means "not this form" and moves control on to the next
 * attempt or to the common mismatch text.
 */
#include "api/envelope.h"

#include "api/json_text.h"
#include "api/records_internal.h"

namespace corvane::api {
namespace {

using Type = OrderedJson::Type;

// Each reader below answers only whether its part matches; why it does not
// is never reported, since the envelope has one failure text for all.

std::optional<RawApiError> match_error_object(const OrderedJson& v) {
  RawApiError out;
  if (v.type == Type::Object) {
    // The flags record that a key was present, not that it had a value. A null message leaves
    // out.message untouched, yet a second "message" after it still counts as a duplicate.
    bool has_message = false, has_type = false, has_context = false;
    for (const auto& [key, value] : v.members) {
      if (key == "message") {
        if (has_message) return std::nullopt;
        has_message = true;
        if (value.type == Type::String)
          out.message = value.string;
        else if (value.type != Type::Null)
          return std::nullopt;
      } else if (key == "type") {
        if (has_type || value.type != Type::String) return std::nullopt;
        has_type = true;
        out.type = value.string;
      } else if (key == "context") {
        if (has_context) return std::nullopt;
        has_context = true;
        if (value.type != Type::Null) out.context = to_document(value);
      }
    }
    // "type" is the one mandatory member; message and context may be absent or null.
    if (!has_type) return std::nullopt;
    return out;
  }
  if (v.type == Type::Array) {
    // The positional form: message, code, and optionally the context.
    if (v.elements.size() < 2 || v.elements.size() > 3) return std::nullopt;
    // Matching by position gives [null, "X"] the type "X" and no message text, while ["X"] alone
    // is too short to match.
    const OrderedJson& message = v.elements[0];
    const OrderedJson& code = v.elements[1];
    if (message.type == Type::String)
      out.message = message.string;
    else if (message.type != Type::Null)
      return std::nullopt;
    if (code.type != Type::String) return std::nullopt;
    out.type = code.string;
    if (v.elements.size() == 3 && v.elements[2].type != Type::Null) out.context = to_document(v.elements[2]);
    return out;
  }
  return std::nullopt;
}

std::optional<RawMetadata> match_metadata(const OrderedJson& v) {
  // Accepts a string or null and stores a value just for the string; another type makes the
  // metadata fail to match.
  auto token = [](const OrderedJson& t, RawMetadata& out) {
    if (t.type == Type::String)
      out.pagination_token = t.string;
    else if (t.type != Type::Null)
      return false;
    return true;
  };
  RawMetadata out;
  // An object without "pagination_token", even an empty one, matches with no token set, whereas
  // the array form needs exactly one element.
  if (v.type == Type::Object) {
    bool seen = false;
    for (const auto& [key, value] : v.members) {
      if (key != "pagination_token") continue;
      if (seen || !token(value, out)) return std::nullopt;
      seen = true;
    }
    return out;
  }
  if (v.type == Type::Array && v.elements.size() == 1 && token(v.elements[0], out)) return out;
  return std::nullopt;
}

std::optional<RawApiResponse::Error> match_error_form(const OrderedJson& root) {
  if (root.type != Type::Object) return std::nullopt;
  std::optional<RawApiError> error;
  for (const auto& [key, value] : root.members) {
    if (key != "error") continue;
    // A failed match returns at once, so an `error` already set here means the key came twice.
    if (error) return std::nullopt;
    error = match_error_object(value);
    if (!error) return std::nullopt;
  }
  if (!error) return std::nullopt;
  return RawApiResponse::Error{std::move(*error)};
}

std::optional<RawApiResponse::Data> match_data_form(const OrderedJson& root) {
  if (root.type != Type::Object) return std::nullopt;
  // Points into `root`, which the caller keeps alive. A null pointer means the key was absent;
  // "data": null is present and gets through as a null document.
  const OrderedJson* data = nullptr;
  bool has_ref = false;
  std::optional<CatalogRef> ref;
  std::optional<RawMetadata> metadata;
  for (const auto& [key, value] : root.members) {
    if (key == "data") {
      if (data) return std::nullopt;
      data = &value;
    } else if (key == "ref") {
      if (has_ref) return std::nullopt;
      // Set before the null check, so a null ref counts as seen but leaves `ref` empty, the same
      // outcome as a missing key.
      has_ref = true;
      if (value.type == Type::Null) continue;
      auto r = internal::read_catalog_ref(value, internal::RefSource::Envelope);
      if (!r) return std::nullopt;
      ref = std::move(r).value();
    } else if (key == "metadata") {
      if (metadata) return std::nullopt;
      metadata = match_metadata(value);
      if (!metadata) return std::nullopt;
    }
  }
  if (!data || !metadata) return std::nullopt;
  // The payload becomes a document only once the form is known to match.
  return RawApiResponse::Data{to_document(*data), std::move(ref), std::move(*metadata)};
}

}  // namespace

Result<RawApiResponse, std::string> read_api_response(std::string_view body) {
  // Text that is not readable as JSON keeps the parser's own message instead of the mismatch text.
  auto root = read_json_text(body);
  if (!root) return unexpected(std::move(root).error());
  // The order matters: a body with both a valid "error" and valid "data" and "metadata" is
  // reported as an error. If "error" is malformed, the data form ignores that key and can still
  // match.
  if (auto error = match_error_form(*root)) return RawApiResponse{std::move(*error)};
  if (auto data = match_data_form(*root)) return RawApiResponse{std::move(*data)};
  return unexpected(std::string(kEnvelopeMismatch));
}

}  // namespace corvane::api
