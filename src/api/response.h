// The response parsers of the catalog REST operations: each takes one reply
// (its HTTP status and its whole body) and gives the operation's value or the
// call's ApiError.
//
// The body, not the status, decides between success and failure for the
// catalog operations: an error envelope on 200 is a failure and a data
// envelope on 404 a success. Every failure is returned as a value after the
// log event that says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_error.h"
#include "api/decode.h"
#include "api/envelope.h"
#include "api/iceberg.h"
#include "api/records.h"
#include "common/result.h"

namespace corvane::api {

/// One page of a listing and the token that asks for the next one (none on
/// the last page; an empty token is still a token).
template <class T>
struct ApiPage {
  std::vector<T> records;
  std::optional<std::string> pagination_token;
};

namespace internal {

/// Reads the envelope; an unreadable body logs "Failed to parse API response: "
/// and gives InvalidResponse, an error envelope gives its ApiError.
Result<RawApiResponse::Data, ApiError> read_data_envelope(uint16_t status, std::string_view body,
                                                          std::string_view log_target);

/// Logs "Failed to parse API response data: " with the failure and gives
/// InvalidResponse.
ApiError invalid_payload(uint16_t status, const DecodeError& error, std::string_view log_target);

}  // namespace internal

/// The parser of an operation that returns one record (Branch, Tag,
/// Namespace, Table): the envelope's "data" decoded as T.
template <class T>
Result<T, ApiError> parse_api_response(uint16_t status, std::string_view body) {
  constexpr std::string_view kTarget = "corvane::api";
  CRV_ASSIGN_OR_RETURN(auto data, internal::read_data_envelope(status, body, kTarget));
  auto record = decode<T>(data.data);
  if (!record) return unexpected(internal::invalid_payload(status, record.error(), kTarget));
  return std::move(record).value();
}

/// The parser of a listing page (Commit, Namespace, Tag, Branch, Table):
/// "data" must be an array of T; the page token comes from "metadata".
template <class T>
Result<ApiPage<T>, ApiError> parse_api_page(uint16_t status, std::string_view body) {
  constexpr std::string_view kTarget = "corvane::api::paginate";
  CRV_ASSIGN_OR_RETURN(auto data, internal::read_data_envelope(status, body, kTarget));
  auto records = decode_list<T>(data.data);
  if (!records) return unexpected(internal::invalid_payload(status, records.error(), kTarget));
  return ApiPage<T>{std::move(records).value(), std::move(data.metadata.pagination_token)};
}

/// The parser of the write operations (merge, table revert, table deletion,
/// namespace deletion): the envelope's "ref", "data" unread. A data envelope
/// without a reference is InvalidResponse, without a log event.
Result<CatalogRef, ApiError> parse_ref_response(uint16_t status, std::string_view body);

/// The parser of the Iceberg table registration. A 2xx body is the
/// load-table result itself (unreadable: "Failed to parse iceberg response: "
/// and InvalidResponse); any other status is read as an envelope whose error
/// object gives the ApiError, and anything else gives Other without kind or
/// message.
Result<LoadTableResult, ApiError> parse_load_table_result(uint16_t status, std::string_view body);

}  // namespace corvane::api
