// Building blocks of the decoding layer: the failure messages, the readers of
// each kind of field value, and the generic record reader that the record
// types are described to by a table of field rules.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/decode.h"
#include "api/json_text.h"
#include "common/uuid.h"
#include "common/instant.h"

namespace corvane::api::internal {

using Json = nlohmann::json;

// ---------------------------------------------------------------- messages

DecodeError failure(std::string message);
DecodeError invalid_type(std::string_view found, std::string_view expected);
DecodeError invalid_value(std::string_view found, std::string_view expected);
DecodeError missing_field(std::string_view key);
DecodeError duplicate_field(std::string_view key);
DecodeError invalid_length(size_t count, std::string_view expected);
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> accepted);

/// The accepted names in backquotes: "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string expected_names(std::span<const std::string_view> names);

// ---------------------------------------------------------------- value kinds

Decoded<std::string> read_string(const Json& v);
Decoded<bool> read_bool(const Json& v);
Decoded<std::map<std::string, std::string>> read_string_map(const Json& v);
/// Milliseconds since the Unix epoch, read as an i64.
Decoded<Instant> read_millis_instant(const Json& v);
Decoded<Instant> read_rfc3339_instant(const Json& v);
Decoded<Uuid> read_uuid(const Json& v);
/// A variant without value, given as its name or as {"NAME": null}; returns
/// the index of the name in `names`.
Decoded<size_t> read_unit_enum(const Json& v, std::span<const std::string_view> names);

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, int64_t>) return "i64";
  else return "u64";
}

/// A whole JSON number within the range of I; never a float or a string.
template <class I>
Decoded<I> read_integer(const Json& v) {
  constexpr auto name = integer_name<I>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max()))
      return unexpected(invalid_value(fmt::format("integer `{}`", u), name));
    return static_cast<I>(u);
  }
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if constexpr (std::is_signed_v<I>) {
      if (n < std::numeric_limits<I>::min() || n > std::numeric_limits<I>::max())
        return unexpected(invalid_value(fmt::format("integer `{}`", n), name));
    } else {
      if (n < 0) return unexpected(invalid_value(fmt::format("integer `{}`", n), name));
    }
    return static_cast<I>(n);
  }
  return unexpected(invalid_type(describe_found(v), name));
}

/// Null as absent, anything else by `reader`.
template <class F>
auto read_optional(const Json& v, F reader) -> Decoded<std::optional<typename decltype(reader(v))::value_type>> {
  using T = typename decltype(reader(v))::value_type;
  if (v.is_null()) return std::optional<T>();
  auto r = reader(v);
  if (!r) return unexpected(std::move(r).error());
  return std::optional<T>(std::move(r).value());
}

/// A JSON array whose elements are each read by `reader` under their index.
template <class F>
auto read_list(const Json& v, F reader) -> Decoded<std::vector<typename decltype(reader(v))::value_type>> {
  using T = typename decltype(reader(v))::value_type;
  if (!v.is_array()) return unexpected(invalid_type(describe_found(v), "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    auto r = reader(v[i]);
    if (!r) return unexpected(std::move(r).error().under_index(i));
    out.push_back(std::move(r).value());
  }
  return out;
}

/// Moves a decoded value into its field.
template <class T, class R>
DecodeStatus store(T& field, R&& decoded) {
  if (!decoded) return unexpected(std::move(decoded).error());
  field = std::move(decoded).value();
  return {};
}

// ---------------------------------------------------------------- records

enum class Presence : uint8_t {
  Required,   ///< absent: missing field; short array: invalid length
  Optional,   ///< absent: none; short array: invalid length
  Defaulted,  ///< absent or short array: the default the record starts with
};

/// One field of a record: its key (and an optional second key), what its
/// absence means, and how its value is read into the record.
template <class T>
struct FieldRule {
  std::string_view key;
  std::string_view alias;
  Presence presence;
  DecodeStatus (*read)(const Json& value, T& record);
};

/// Reads a record from an object (members in the document's key order, keys
/// matched exactly, unknown keys skipped unseen) or from an array holding the
/// field values in declaration order. `name` is the record's type name as
/// failure messages show it ("Table").
template <class T, size_t N>
Decoded<T> read_record(const Json& v, std::string_view name, const std::array<FieldRule<T>, N>& rules) {
  T record{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : v.items()) {
      size_t i = 0;
      while (i < N && key != rules[i].key && (rules[i].alias.empty() || key != rules[i].alias)) ++i;
      if (i == N) continue;
      if (seen[i]) return unexpected(duplicate_field(rules[i].key));
      seen[i] = true;
      auto st = rules[i].read(value, record);
      if (!st) return unexpected(std::move(st).error().under_key(key));
    }
    for (size_t i = 0; i < N; ++i)
      if (!seen[i] && rules[i].presence == Presence::Required) return unexpected(missing_field(rules[i].key));
    return record;
  }
  if (v.is_array()) {
    for (size_t i = 0; i < N; ++i) {
      if (i >= v.size()) {
        if (rules[i].presence == Presence::Defaulted) continue;
        return unexpected(invalid_length(
            v.size(), fmt::format("struct {} with {} element{}", name, N, N == 1 ? "" : "s")));
      }
      auto st = rules[i].read(v[i], record);
      if (!st) return unexpected(std::move(st).error().under_index(i));
    }
    if (v.size() > N) return unexpected(invalid_length(v.size(), "fewer elements in array"));
    return record;
  }
  return unexpected(invalid_type(describe_found(v), fmt::format("struct {}", name)));
}

}  // namespace corvane::api::internal
