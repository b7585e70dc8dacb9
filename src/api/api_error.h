// The errors of the catalog REST API: the typed error kind built from an
// error object's code and details, and the error value of one REST call.
//
// Reading a kind never fails a call a second way: when the code is unknown
// or the details do not fit it, one warning is logged and the call error
// keeps the code as text (ApiError::Other).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/decode.h"
#include "api/envelope.h"
#include "api/records.h"
#include "common/error.h"

namespace corvane::api {

/// The typed form of an error object: one variant per error code, each with
/// its own detail fields (texts or catalog references).
class ApiErrorKind {
 public:
  /// In the order of the codes; the code of a variant is its name in upper
  /// snake case ("NOT_A_BRANCH_REF" for NotABranchRef).
  enum class Variant : uint8_t {
    BadRequest,
    InvalidRef,
    NotABranchRef,
    NotATagRef,
    NotAWriteBranchRef,
    SameRef,
    Unauthorized,
    Forbidden,
    CreateBranchForbidden,
    CreateNamespaceForbidden,
    CreateTagForbidden,
    DeleteBranchForbidden,
    DeleteNamespaceForbidden,
    DeleteTableForbidden,
    DeleteTagForbidden,
    MergeForbidden,
    RenameBranchForbidden,
    RenameTagForbidden,
    RevertTableForbidden,
    BranchNotFound,
    NamespaceNotFound,
    RefNotFound,
    TableNotFound,
    TagNotFound,
    BranchExists,
    BranchHeadChanged,
    MergeConflict,
    NamespaceExists,
    NamespaceIsNotEmpty,
    NamespaceUnresolved,
    RevertDestinationTableExists,
    RevertIdenticalTable,
    TableExists,
    TagExists,
  };
  static constexpr size_t kVariantCount = 34;

  using FieldValue = std::variant<std::string, CatalogRef>;
  /// One detail field, under its field name ("catalog_ref", although its key
  /// in the detail object is "ref"). The name is static text, never a
  /// view of a temporary.
  struct Field {
    std::string_view name;
    FieldValue value;
    friend bool operator==(const Field&, const Field&) = default;
  };

  /// A kind with its detail fields in declaration order. Replies are read
  /// with deserialize_api_error_kind; this is for building known values.
  explicit ApiErrorKind(Variant variant, std::vector<Field> fields = {})
      : variant_(variant), fields_(std::move(fields)) {}

  Variant variant() const { return variant_; }
  /// The error code: "TABLE_NOT_FOUND". Also the kind's display text.
  std::string_view code() const { return code_of(variant_); }
  /// The variant's name: "TableNotFound".
  std::string_view variant_name() const { return name_of(variant_); }
  const std::vector<Field>& fields() const { return fields_; }
  /// The text of a text field, or nullptr when the variant has no such field.
  const std::string* text_field(std::string_view name) const;
  /// The reference of a reference field, or nullptr.
  const CatalogRef* ref_field(std::string_view name) const;

  /// `Forbidden`, or `BranchNotFound { branch_name: "main" }` with the fields
  /// in declaration order and references in their own diagnostic form.
  std::string debug_string() const;

  /// A detail field as its variant declares it: the field name, and whether
  /// it holds a catalog reference rather than a text.
  struct FieldLayout {
    std::string_view name;
    bool is_reference;
  };
  /// The declared fields of a variant, in field order.
  static std::vector<FieldLayout> field_layout(Variant variant);

  static std::string_view code_of(Variant variant);
  static std::string_view name_of(Variant variant);
  /// The variant whose code is exactly `code`, if any.
  static std::optional<Variant> from_code(std::string_view code);

  friend bool operator==(const ApiErrorKind&, const ApiErrorKind&) = default;

 private:
  Variant variant_;
  std::vector<Field> fields_;
};

/// The error of one REST call whose reply was received. Failures before a
/// reply (building the request, transport, time-out) are not ApiErrors.
///
/// It is also an ErrorDetail: the general Error made by to_error() carries
/// the whole value, so a command or the Python module can take it back out
/// with `error.detail<ApiError>()` and test its variant and kind.
class ApiError : public ErrorDetail {
 public:
  /// The reply carried an error object that forms a known kind.
  struct ErrorResponse {
    uint16_t status;
    ApiErrorKind kind;
    std::optional<std::string> message;
  };
  /// The reply carried an error object that forms no known kind (its code is
  /// kept as text), or an error status without a readable error object.
  struct Other {
    uint16_t status;
    std::optional<std::string> kind;
    std::optional<std::string> message;
  };
  /// The reply cannot be read as what the operation expects.
  struct InvalidResponse {
    uint16_t status;
  };

  ApiError(ErrorResponse e) : value_(std::move(e)) {}  // NOLINT: implicit by design
  ApiError(Other e) : value_(std::move(e)) {}  // NOLINT
  ApiError(InvalidResponse e) : value_(e) {}  // NOLINT

  const std::variant<ErrorResponse, Other, InvalidResponse>& value() const { return value_; }
  uint16_t status() const;
  /// The kind of an ErrorResponse; nullptr for the other variants.
  const ApiErrorKind* kind() const;
  /// Whether this is an ErrorResponse of the given kind, as commands test to
  /// tolerate failures that mean the wanted state already holds.
  bool is(ApiErrorKind::Variant variant) const;
  /// The error object's message, if there was one.
  std::optional<std::string> message() const;

  /// The text users see: "TAG_EXISTS: m", "Unknown error (418): m (X)",
  /// "Invalid response (502 Bad Gateway)".
  std::string to_string() const;
  /// The one-line diagnostic form: "Other { status: 409, kind: Some(\"X\"), message: None }".
  std::string debug_string() const;
  /// The program's general error with the display text as its message, the
  /// code "api" and this value as its detail. It has no cause of its own.
  Error to_error() const;

 private:
  std::variant<ErrorResponse, Other, InvalidResponse> value_;
};

/// The decimal status, a blank and its reason phrase ("404 Not Found"), or
/// "<unknown status code>" in place of the phrase.
std::string status_text(uint16_t status);

/// Reads the detail object of one variant; failures are located under the
/// code as received ("TABLE_NOT_FOUND.input_ref: ...").
Decoded<ApiErrorKind> decode_error_context(ApiErrorKind::Variant variant, std::string_view code,
                                           const nlohmann::json& details);

/// Selects the variant by the code alone, then reads its details.
Decoded<ApiErrorKind> deserialize_api_error_kind(std::string_view code, const nlohmann::json& details);

/// The call error of an error reply: ErrorResponse when the kind can be read,
/// otherwise Other with the code as text after a warning event (target
/// "corvane::api::error"). Cannot fail.
ApiError parse_api_error_kind(uint16_t status, RawApiError raw);

}  // namespace corvane::api
