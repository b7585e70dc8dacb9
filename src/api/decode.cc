/*
 * Implements the failure side of decoding and the readers for single values. A reader checks the
 * JSON type first and returns either the value or a DecodeError whose path is empty at the place
 * of failure. Enclosing readers then prepend their key or index as the error is returned upwards,
 * and to_string finally renders path and message. The message helpers all end in failure(), so the
 * wording of a kind of failure is set in one place.
 */
#include "api/decode.h"

#include "api/decode_internal.h"

namespace corvane::api {

// Prepending keeps the path in root-to-leaf order although it is built from the leaf: a failure
// under key "name", then index 1, then key "authors" ends up as authors[1].name.
void DecodePath::push_front_index(size_t index) {
  segments_.insert(segments_.begin(), Segment{Segment::Kind::Index, index, {}});
}

void DecodePath::push_front_key(std::string key) {
  segments_.insert(segments_.begin(), Segment{Segment::Kind::Key, 0, std::move(key)});
}

void DecodePath::push_front_placeholder() {
  segments_.insert(segments_.begin(), Segment{Segment::Kind::Placeholder, 0, {}});
}

// `first` is cleared after every segment, including an index, so a key that follows a leading
// index still gets its dot: index 2 and key "fields" give "[2].fields".
std::string DecodePath::to_string() const {
  if (segments_.empty()) return ".";
  std::string out;
  bool first = true;
  for (const auto& s : segments_) {
    switch (s.kind) {
      case Segment::Kind::Index: out += fmt::format("[{}]", s.index); break;
      case Segment::Kind::Key:
        if (!first) out += '.';
        out += s.key;
        break;
      case Segment::Kind::Placeholder:
        if (!first) out += '.';
        out += '?';
        break;
    }
    first = false;
  }
  return out;
}

std::string DecodeError::to_string() const {
  // One key or index anywhere is enough to print the whole path, placeholders included. An empty
  // path skips the loop, so the "." that the path's own to_string gives never reaches the message.
  for (const auto& s : path.segments())
    if (s.kind != DecodePath::Segment::Kind::Placeholder) return path.to_string() + ": " + message;
  return message;
}

namespace internal {

DecodeError not_a_sequence(const nlohmann::json& found) { return invalid_type(describe_found(found), "a sequence"); }

DecodeError failure(std::string message) { return DecodeError{{}, std::move(message)}; }

DecodeError invalid_type(std::string_view found, std::string_view expected) {
  return failure(fmt::format("invalid type: {}, expected {}", found, expected));
}

DecodeError invalid_value(std::string_view found, std::string_view expected) {
  return failure(fmt::format("invalid value: {}, expected {}", found, expected));
}

DecodeError missing_field(std::string_view key) { return failure(fmt::format("missing field `{}`", key)); }

DecodeError duplicate_field(std::string_view key) { return failure(fmt::format("duplicate field `{}`", key)); }

DecodeError invalid_length(size_t count, std::string_view expected) {
  return failure(fmt::format("invalid length {}, expected {}", count, expected));
}

DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> accepted) {
  return failure(fmt::format("unknown variant `{}`, expected {}", name, expected_names(accepted)));
}

// Three or more names are joined by commas without an "or"; an empty list still gives a readable
// "expected nothing" in unknown_variant.
std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Decoded<std::string> read_string(const Json& v) {
  if (!v.is_string()) return unexpected(invalid_type(describe_found(v), "a string"));
  return v.get<std::string>();
}

Decoded<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return unexpected(invalid_type(describe_found(v), "a boolean"));
  return v.get<bool>();
}

Decoded<std::map<std::string, std::string>> read_string_map(const Json& v) {
  if (!v.is_object()) return unexpected(invalid_type(describe_found(v), "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : v.items()) {
    // A value that is not a string, null included, fails the whole map, and the error gets the key
    // of that entry.
    auto text = read_string(value);
    if (!text) return unexpected(std::move(text).error().under_key(key));
    out.emplace(key, std::move(text).value());
  }
  return out;
}

Decoded<Instant> read_millis_instant(const Json& v) {
  // Two failures are possible: read_integer rejects a non-integer such as 1.5 or a value beyond
  // i64 with its own message, while an integer that Instant cannot represent becomes "invalid
  // timestamp".
  auto millis = read_integer<int64_t>(v);
  if (!millis) return unexpected(std::move(millis).error());
  auto instant = Instant::from_unix_millis(*millis);
  if (!instant) return unexpected(failure("invalid timestamp"));
  return *instant;
}

Decoded<Instant> read_rfc3339_instant(const Json& v) {
  if (!v.is_string())
    return unexpected(invalid_type(describe_found(v), "an RFC 3339 formatted date and time string"));
  // get_ref reads the string without copying it and throws on another JSON type, so the is_string
  // check must stay ahead of it.
  auto instant = Instant::parse_rfc3339(v.get_ref<const std::string&>());
  if (!instant) return unexpected(failure(std::move(instant).error()));
  return *instant;
}

Decoded<Uuid> read_uuid(const Json& v) {
  if (!v.is_string()) return unexpected(invalid_type(describe_found(v), "a formatted UUID string"));
  auto uuid = Uuid::parse(v.get_ref<const std::string&>());
  if (!uuid) return unexpected(failure("UUID parsing failed: " + std::move(uuid).error()));
  return *uuid;
}

// The result is a position in `names`, so the order of that list is part of the contract with the
// caller.
Decoded<size_t> read_unit_enum(const Json& v, std::span<const std::string_view> names) {
  auto find = [&](const std::string& name) -> Decoded<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (name == names[i]) return i;
    return unexpected(unknown_variant(name, names));
  };
  if (v.is_string()) return find(v.get_ref<const std::string&>());
  if (v.is_object()) {
    // This check also guarantees that begin() below points at a member; an empty object is
    // rejected here.
    if (v.size() != 1) return unexpected(invalid_value("map", "map with a single key"));
    const auto member = v.begin();
    // The name is checked before the value: with `A` accepted, {"B": 1} reports an unknown
    // variant, while {"A": 1} reports an invalid type.
    auto index = find(member.key());
    if (!index) return index;
    if (!member.value().is_null()) return unexpected(invalid_type(describe_found(member.value()), "unit variant"));
    return index;
  }
  return unexpected(invalid_type(describe_found(v), "string or map"));
}

}  // namespace internal
}  // namespace corvane::api
