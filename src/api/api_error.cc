/*
 * Turns the raw error object of a REST reply into a typed ApiError and renders it as text. One
 * static table, indexed by variant, holds each code, name and list of detail fields; lookup,
 * decoding, layout and the unknown-code message all read it. A reply enters at
 * parse_api_error_kind, which finds the variant by code, decodes the details against its table
 * row, and falls back to ApiError::Other if either step fails. The finished value is then read
 * through visitors over its three alternatives, or wrapped into the general Error by to_error.
 */
#include "api/api_error.h"

#include <array>
#include <memory>

#include "api/decode_internal.h"
#include "common/error_codes.h"
#include "common/log.h"

namespace corvane::api {
namespace {

using Variant = ApiErrorKind::Variant;

// Selects how a detail value is decoded, and so which alternative of ApiErrorKind::FieldValue it
// ends up in.
enum class FieldKind : uint8_t { Text, Ref };

// The key is what is looked up in the JSON and shown in decoding errors; the name is what the
// finished Field carries. Fields keep a view of the name, so it must point to text with static
// lifetime, such as a literal.
struct FieldSpec {
  std::string_view name;
  std::string_view key;
  FieldKind kind;
};

// The order of fields is the order in which they are stored, printed and checked for being
// missing.
struct VariantSpec {
  std::string_view code;
  std::string_view name;
  std::vector<FieldSpec> fields;
};

// The name input_ref is declared twice with different kinds. It is a text for most variants that
// have it, but a full reference for SameRef and BranchHeadChanged, so callers must pick text_field
// or ref_field by variant.
constexpr FieldSpec kInputRefText{"input_ref", "input_ref", FieldKind::Text};
constexpr FieldSpec kInputRef{"input_ref", "input_ref", FieldKind::Ref};
// The one field whose JSON key differs from its name: "ref" is read, "catalog_ref" is stored.
constexpr FieldSpec kCatalogRef{"catalog_ref", "ref", FieldKind::Ref};
constexpr FieldSpec kHeadRef{"head_ref", "head_ref", FieldKind::Ref};
constexpr FieldSpec kSourceRef{"source_ref", "source_ref", FieldKind::Ref};
constexpr FieldSpec kDestinationRef{"destination_ref", "destination_ref", FieldKind::Ref};
constexpr FieldSpec kBranchName{"branch_name", "branch_name", FieldKind::Text};
constexpr FieldSpec kTagName{"tag_name", "tag_name", FieldKind::Text};
constexpr FieldSpec kNamespaceName{"namespace_name", "namespace_name", FieldKind::Text};
constexpr FieldSpec kTableName{"table_name", "table_name", FieldKind::Text};
constexpr FieldSpec kSourceTableName{"source_table_name", "source_table_name", FieldKind::Text};
constexpr FieldSpec kDestinationTableName{"destination_table_name", "destination_table_name", FieldKind::Text};

// In the order of ApiErrorKind::Variant; unknown-code messages list the codes
// in this order too.
const std::array<VariantSpec, ApiErrorKind::kVariantCount>& variant_specs() {
  // Built on first use, which C++ makes thread-safe. The row position is the enum value: SameRef
  // is 5, and row 5 holds SAME_REF. A new variant needs its enumerator, its row at the same
  // position and a higher kVariantCount; a shifted row would silently give variants the wrong code
  // and fields.
  static const std::array<VariantSpec, ApiErrorKind::kVariantCount> specs = {{
      {"BAD_REQUEST", "BadRequest", {}},
      {"INVALID_REF", "InvalidRef", {kInputRefText}},
      {"NOT_A_BRANCH_REF", "NotABranchRef", {kInputRefText}},
      {"NOT_A_TAG_REF", "NotATagRef", {kInputRefText}},
      {"NOT_A_WRITE_BRANCH_REF", "NotAWriteBranchRef", {kInputRefText}},
      {"SAME_REF", "SameRef", {kInputRef, kCatalogRef}},
      {"UNAUTHORIZED", "Unauthorized", {}},
      {"FORBIDDEN", "Forbidden", {}},
      {"CREATE_BRANCH_FORBIDDEN", "CreateBranchForbidden", {}},
      {"CREATE_NAMESPACE_FORBIDDEN", "CreateNamespaceForbidden", {}},
      {"CREATE_TAG_FORBIDDEN", "CreateTagForbidden", {}},
      {"DELETE_BRANCH_FORBIDDEN", "DeleteBranchForbidden", {}},
      {"DELETE_NAMESPACE_FORBIDDEN", "DeleteNamespaceForbidden", {}},
      {"DELETE_TABLE_FORBIDDEN", "DeleteTableForbidden", {}},
      {"DELETE_TAG_FORBIDDEN", "DeleteTagForbidden", {}},
      {"MERGE_FORBIDDEN", "MergeForbidden", {}},
      {"RENAME_BRANCH_FORBIDDEN", "RenameBranchForbidden", {}},
      {"RENAME_TAG_FORBIDDEN", "RenameTagForbidden", {}},
      {"REVERT_TABLE_FORBIDDEN", "RevertTableForbidden", {}},
      {"BRANCH_NOT_FOUND", "BranchNotFound", {kBranchName}},
      {"NAMESPACE_NOT_FOUND", "NamespaceNotFound", {kNamespaceName, kInputRefText, kCatalogRef}},
      {"REF_NOT_FOUND", "RefNotFound", {kInputRefText}},
      {"TABLE_NOT_FOUND", "TableNotFound", {kTableName, kInputRefText, kCatalogRef}},
      {"TAG_NOT_FOUND", "TagNotFound", {kTagName}},
      {"BRANCH_EXISTS", "BranchExists", {kBranchName, kCatalogRef}},
      {"BRANCH_HEAD_CHANGED", "BranchHeadChanged", {kInputRef, kHeadRef}},
      {"MERGE_CONFLICT", "MergeConflict", {kSourceRef, kDestinationRef}},
      {"NAMESPACE_EXISTS", "NamespaceExists", {kNamespaceName, kCatalogRef}},
      {"NAMESPACE_IS_NOT_EMPTY", "NamespaceIsNotEmpty", {kNamespaceName, kBranchName}},
      {"NAMESPACE_UNRESOLVED", "NamespaceUnresolved", {kTableName, kNamespaceName}},
      {"REVERT_DESTINATION_TABLE_EXISTS", "RevertDestinationTableExists", {kSourceTableName, kDestinationTableName}},
      {"REVERT_IDENTICAL_TABLE", "RevertIdenticalTable", {kSourceTableName, kDestinationTableName}},
      {"TABLE_EXISTS", "TableExists", {kTableName, kCatalogRef}},
      {"TAG_EXISTS", "TagExists", {kTagName, kCatalogRef}},
  }};
  return specs;
}

// The index is not range-checked, so v must be a declared enumerator.
const VariantSpec& spec_of(Variant v) { return variant_specs()[static_cast<size_t>(v)]; }

// Derived from the table once, so the codes listed in an unknown-code message cannot drift from
// those that from_code accepts.
const std::array<std::string_view, ApiErrorKind::kVariantCount>& all_codes() {
  static const auto codes = [] {
    std::array<std::string_view, ApiErrorKind::kVariantCount> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = variant_specs()[i].code;
    return out;
  }();
  return codes;
}

// An empty but present text still prints as Some, which keeps it apart from None.
std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + quote_debug(*text) + ")" : "None";
}

struct ReasonPhrase {
  uint16_t status;
  std::string_view phrase;
};

// Searched from front to back by status_text, so the order is for readers only. A status without a
// row, such as 306, gets the unknown text.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Joins several lambdas into one visitor by inheriting their call operators; std::visit then picks
// by the type of the alternative. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the compiler deduce F from the braced list, since lambda types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// ---------------------------------------------------------------- ApiErrorKind

std::string_view ApiErrorKind::code_of(Variant variant) { return spec_of(variant).code; }

std::string_view ApiErrorKind::name_of(Variant variant) { return spec_of(variant).name; }

// The match is exact and case-sensitive: "TAG_EXISTS" gives the last variant, "tag_exists" gives
// nothing. The cast relies on table order matching the enum.
std::optional<ApiErrorKind::Variant> ApiErrorKind::from_code(std::string_view code) {
  const auto& specs = variant_specs();
  for (size_t i = 0; i < specs.size(); ++i)
    if (specs[i].code == code) return static_cast<Variant>(i);
  return std::nullopt;
}

std::vector<ApiErrorKind::FieldLayout> ApiErrorKind::field_layout(Variant variant) {
  std::vector<FieldLayout> layout;
  for (const FieldSpec& f : spec_of(variant).fields) layout.push_back({f.name, f.kind == FieldKind::Ref});
  return layout;
}

// A field that exists but holds a reference also gives nullptr, as input_ref does for SameRef. The
// pointer refers into this object and is valid only as long as its fields are.
const std::string* ApiErrorKind::text_field(std::string_view name) const {
  for (const auto& f : fields_)
    if (f.name == name) return std::get_if<std::string>(&f.value);
  return nullptr;
}

// Looks up by field name, not JSON key: ask for "catalog_ref", not "ref".
const CatalogRef* ApiErrorKind::ref_field(std::string_view name) const {
  for (const auto& f : fields_)
    if (f.name == name) return std::get_if<CatalogRef>(&f.value);
  return nullptr;
}

std::string ApiErrorKind::debug_string() const {
  std::string out(variant_name());
  if (fields_.empty()) return out;
  out += " { ";
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields_[i].name;
    out += ": ";
    // The reference printer needs its qualified name, because a plain debug_string would find this
    // member function first.
    out += std::visit(Overloaded{[](const std::string& s) { return quote_debug(s); },
                                 [](const CatalogRef& r) { return corvane::api::debug_string(r); }},
                      fields_[i].value);
  }
  out += " }";
  return out;
}

// ---------------------------------------------------------------- reading kinds

Decoded<ApiErrorKind> decode_error_context(Variant variant, std::string_view code, const nlohmann::json& details) {
  const VariantSpec& spec = spec_of(variant);
  // Adds the code as the outermost part of the error path. Field errors get their key first, which
  // yields paths such as TABLE_NOT_FOUND.input_ref.
  auto located = [&](DecodeError e) { return unexpected(std::move(e).under_key(std::string(code))); };
  // This holds even for variants without fields: FORBIDDEN with an empty array is refused, with an
  // empty object it is accepted.
  if (!details.is_object())
    return located(internal::invalid_type(describe_found(details), fmt::format("struct variant ApiErrorKind::{}", spec.name)));

  // One slot per declared field makes the result independent of key order. For TABLE_NOT_FOUND,
  // the keys input_ref, ref and table_name fill slots 1, 2 and 0, and the fields come out as
  // table_name, input_ref, catalog_ref.
  std::vector<std::optional<ApiErrorKind::FieldValue>> values(spec.fields.size());
  // The first value that fails to decode ends the reading, so a badly typed field is reported
  // ahead of a missing one.
  for (const auto& [key, value] : details.items()) {
    size_t i = 0;
    while (i < spec.fields.size() && spec.fields[i].key != key) ++i;
    if (i == spec.fields.size()) continue;  // not one of this variant's keys: never looked at
    if (spec.fields[i].kind == FieldKind::Text) {
      auto text = internal::read_string(value);
      if (!text) return located(std::move(text).error().under_key(key));
      values[i] = std::move(text).value();
    } else {
      auto ref = decode<CatalogRef>(value);
      if (!ref) return located(std::move(ref).error().under_key(key));
      values[i] = std::move(ref).value();
    }
  }

  std::vector<ApiErrorKind::Field> fields;
  fields.reserve(spec.fields.size());
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    // Reports the first gap in declaration order and names it by its JSON key, so an absent
    // catalog_ref is reported as "ref".
    if (!values[i]) return located(internal::missing_field(spec.fields[i].key));
    fields.push_back({spec.fields[i].name, std::move(*values[i])});
  }
  return ApiErrorKind(variant, std::move(fields));
}

// With an unknown code the details are not examined at all.
Decoded<ApiErrorKind> deserialize_api_error_kind(std::string_view code, const nlohmann::json& details) {
  auto variant = ApiErrorKind::from_code(code);
  if (!variant) return unexpected(internal::unknown_variant(code, all_codes()));
  return decode_error_context(*variant, code, details);
}

ApiError parse_api_error_kind(uint16_t status, RawApiError raw) {
  // An absent context counts as an empty object. FORBIDDEN then still becomes a typed kind, while
  // BRANCH_NOT_FOUND fails for want of branch_name and becomes Other.
  const nlohmann::json details = raw.context ? std::move(*raw.context) : nlohmann::json::object();
  auto kind = deserialize_api_error_kind(raw.type, details);
  if (!kind) {
    log::emit(log::Level::Warn, "corvane::api::error", "Failed to parse API error kind: " + kind.error().to_string());
    // The details are not carried into Other; the status, code and message are what remains. The
    // type is moved only here, after the decoding above has read it.
    return ApiError::Other{status, std::move(raw.type), std::move(raw.message)};
  }
  return ApiError::ErrorResponse{status, std::move(kind).value(), std::move(raw.message)};
}

// ---------------------------------------------------------------- ApiError

std::string status_text(uint16_t status) {
  for (const auto& r : kReasonPhrases)
    if (r.status == status) return fmt::format("{} {}", status, r.phrase);
  return fmt::format("{} <unknown status code>", status);
}

uint16_t ApiError::status() const {
  // One generic lambda is enough because all three alternatives have a status member; a new
  // alternative needs one too.
  return std::visit([](const auto& e) { return e.status; }, value_);
}

// The pointer refers into this ApiError and must not outlive it.
const ApiErrorKind* ApiError::kind() const {
  const auto* e = std::get_if<ErrorResponse>(&value_);
  return e ? &e->kind : nullptr;
}

bool ApiError::is(ApiErrorKind::Variant variant) const {
  const auto* k = kind();
  return k && k->variant() == variant;
}

std::optional<std::string> ApiError::message() const {
  // std::visit needs one return type from all the lambdas, so the last one spells out an empty
  // optional instead of returning nullopt.
  return std::visit(Overloaded{[](const ErrorResponse& e) { return e.message; },
                               [](const Other& e) { return e.message; },
                               [](const InvalidResponse&) { return std::optional<std::string>(); }},
                    value_);
}

std::string ApiError::to_string() const {
  return std::visit(
      Overloaded{[](const ErrorResponse& e) {
                   // The status is left out of this form; debug_string shows it.
                   std::string out(e.kind.code());
                   if (e.message) out += ": " + *e.message;
                   return out;
                 },
                 [](const Other& e) {
                   std::string out = fmt::format("Unknown error ({}): ", e.status);
                   // Without a message the status text stands in, so a bare 503 reads "Unknown
                   // error (503): 503 Service Unavailable".
                   out += e.message ? *e.message : status_text(e.status);
                   if (e.kind) out += " (" + *e.kind + ")";
                   return out;
                 },
                 [](const InvalidResponse& e) { return fmt::format("Invalid response ({})", status_text(e.status)); }},
      value_);
}

std::string ApiError::debug_string() const {
  return std::visit(
      Overloaded{[](const ErrorResponse& e) {
                   // Doubled braces are fmt's escape for a single literal brace.
                   return fmt::format("ErrorResponse {{ status: {}, kind: {}, message: {} }}", e.status,
                                      e.kind.debug_string(), debug_optional(e.message));
                 },
                 [](const Other& e) {
                   return fmt::format("Other {{ status: {}, kind: {}, message: {} }}", e.status,
                                      debug_optional(e.kind), debug_optional(e.message));
                 },
                 [](const InvalidResponse& e) { return fmt::format("InvalidResponse({})", e.status); }},
      value_);
}

Error ApiError::to_error() const {
  Error error(to_string());
  // The detail is a shared, constant copy of this value, so the Error stays valid after this
  // ApiError is gone.
  error.with_code(kApiErrorCode).with_detail(std::make_shared<const ApiError>(*this));
  return error;
}

}  // namespace corvane::api
