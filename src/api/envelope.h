// The response envelope that wraps every reply of the catalog REST API:
// either an error object or a payload with paging metadata and the reference
// at which the reply was produced.
//
// The form of the envelope alone decides success or failure; the HTTP status
// is kept beside it by the caller. The envelope never looks inside the
// payload: it stays a document value for the caller that knows its type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/records.h"
#include "common/result.h"

namespace corvane::api {

/// The error object of a reply, exactly as received, before its code is
/// mapped to an error kind.
struct RawApiError {
  std::optional<std::string> message;
  std::string type;  ///< the error code, e.g. "BAD_REQUEST"; unchecked here
  std::optional<nlohmann::json> context;  ///< the details; none for absent or null
};

/// The paging metadata of a data reply.
struct RawMetadata {
  std::optional<std::string> pagination_token;  ///< none on the last page
};

struct RawApiResponse {
  struct Error {
    RawApiError error;
  };
  struct Data {
    nlohmann::json data;  ///< the payload, null included
    std::optional<CatalogRef> ref;
    RawMetadata metadata;
  };

  std::variant<Error, Data> form;

  bool is_error() const { return std::holds_alternative<Error>(form); }
};

/// The failure text of a body that is JSON but neither form of the envelope.
inline constexpr std::string_view kEnvelopeMismatch = "data did not match any variant of untagged enum RawApiResponse";

/// Reads one reply body as an envelope. The error form is tried first and
/// wins even when the object also carries "data". The failure is the JSON
/// reader's message for a body that is not exactly one JSON value, otherwise
/// kEnvelopeMismatch. Never throws.
Result<RawApiResponse, std::string> read_api_response(std::string_view body);

}  // namespace corvane::api
