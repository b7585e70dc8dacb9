// The one decoding layer through which every catalog record and every API
// error detail is read from a parsed reply.
//
// A failure names the place of the failing value (a DecodePath of array
// positions and keys, such as "[2].fields[0].required") and carries one of a
// fixed set of message texts, so that a reply the client cannot read is
// reported the same way whatever record it held.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace corvane::api {

/// The place of a value below the decoded root.
class DecodePath {
 public:
  struct Segment {
    enum class Kind : uint8_t { Index, Key, Placeholder };
    Kind kind = Kind::Key;
    size_t index = 0;  ///< Kind::Index
    std::string key;   ///< Kind::Key
  };

  const std::vector<Segment>& segments() const { return segments_; }
  bool empty() const { return segments_.empty(); }

  /// Prepends the segment of the enclosing value; paths are built from the
  /// failing value outwards as the failure travels up.
  void push_front_index(size_t index);
  void push_front_key(std::string key);
  void push_front_placeholder();

  /// "." for the empty path; otherwise the segments in order, an index as
  /// "[n]" right after what precedes it, a key (or "?" for a placeholder)
  /// after a "." unless it comes first: "[0].authors[1].name".
  std::string to_string() const;

 private:
  std::vector<Segment> segments_;
};

/// Why a value could not be decoded, and where.
struct DecodeError {
  DecodePath path;
  std::string message;

  /// The path, ": " and the message; the message alone when the path has no
  /// segment other than placeholders (a failure of the root value itself).
  std::string to_string() const;

  /// The same failure seen from the enclosing object or array.
  DecodeError&& under_key(std::string key) && {
    path.push_front_key(std::move(key));
    return std::move(*this);
  }
  DecodeError&& under_index(size_t index) && {
    path.push_front_index(index);
    return std::move(*this);
  }
};

template <class T>
using Decoded = Result<T, DecodeError>;
using DecodeStatus = Result<void, DecodeError>;

namespace internal {
/// "invalid type: <what was found>, expected a sequence" at the root.
DecodeError not_a_sequence(const nlohmann::json& found);
}  // namespace internal

/// Decodes one record of type T from a document value. Specialised for every
/// record type of the catalog API (records.h).
template <class T>
Decoded<T> decode(const nlohmann::json& value);

/// Decodes a JSON array of records of type T, in array order; a failure's
/// path begins with the index of the element that failed.
template <class T>
Decoded<std::vector<T>> decode_list(const nlohmann::json& value) {
  if (!value.is_array()) return unexpected(internal::not_a_sequence(value));
  std::vector<T> out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    auto element = decode<T>(value[i]);
    if (!element) return unexpected(std::move(element).error().under_index(i));
    out.push_back(std::move(element).value());
  }
  return out;
}

}  // namespace corvane::api
