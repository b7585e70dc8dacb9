// A YAML document read into a small tree that remembers where each node
// stands in the source text.
//
// The configuration file and the project file are read through this tree, and
// the in-place editor uses its byte offsets to splice the original text. Keys
// are kept in source order with their duplicates, so each reader decides how a
// repeated key is treated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::config {

/// Why a text is not a usable YAML document. The message names the kind of
/// problem and its place, never the text of a value: the text may be an API key.
struct YamlError {
  std::string kind;
  int line = 0;    ///< 1-based; 0 when unknown
  int column = 0;  ///< 1-based; 0 when unknown

  std::string message() const;
};

enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

/// What a scalar means under the YAML 1.2 core schema, tags applied.
enum class ScalarKind { Null, Bool, Int, UInt, Float, String };

inline constexpr size_t kNoPos = static_cast<size_t>(-1);

struct YamlEntry;

struct YamlNode {
  enum class Kind { Scalar, Sequence, Mapping };

  Kind kind = Kind::Scalar;
  /// The scalar's text after unquoting; empty for collections.
  std::string value;
  ScalarStyle style = ScalarStyle::Plain;
  /// The tag as libfyaml reports it ("tag:yaml.org,2002:str", "!foo"), empty when none.
  std::string tag;
  std::vector<YamlNode> items;
  /// A mapping's entries in source order, repeated keys included.
  std::vector<YamlEntry> entries;

  /// Source region: `start` is the first byte of the node's tag, anchor or
  /// content (quotes included), `end` one past its last content byte.
  /// Both are kNoPos for an empty scalar (a key followed by nothing).
  size_t start = kNoPos;
  size_t end = kNoPos;
  /// Collections: where the content itself starts (the first key or "-" of a
  /// block collection, the bracket of a flow one), after any tag or anchor.
  size_t body_start = kNoPos;
  int line = 0;    ///< 1-based line of `start`, or of the nearest enclosing node
  int column = 0;  ///< 1-based column of `start`
  bool flow = false;     ///< a flow collection ("{...}", "[...]")
  bool in_flow = false;  ///< lies inside a flow collection
  bool from_alias = false;

  bool is_scalar() const { return kind == Kind::Scalar; }
  bool is_mapping() const { return kind == Kind::Mapping; }
  bool is_sequence() const { return kind == Kind::Sequence; }
  /// An empty plain scalar without tag: a key followed by nothing.
  bool is_empty_value() const;
  /// The scalar's meaning under the core schema (plain scalars are resolved,
  /// quoted ones are strings, standard tags are honoured).
  ScalarKind scalar_kind() const;
  /// A short name of the node's kind for messages ("a mapping", "a string").
  std::string kind_name() const;
};

/// One entry of a mapping. A struct of its own rather than a std::pair: a
/// pair of the still incomplete YamlNode inside YamlNode is refused by some
/// standard libraries' checks (clang with libstdc++).
struct YamlEntry {
  YamlNode key;
  YamlNode value;
};

/// A mapping entry, found by key text. Returns the last one when the key repeats.
const YamlEntry* find_last(const YamlNode& mapping, std::string_view key);

/// Limits that keep a hostile file from exhausting memory.
struct YamlLimits {
  size_t max_nodes = 100000;  ///< nodes after alias expansion
  size_t max_depth = 256;
};

/// Parses one YAML document. Zero documents (empty text, comments only) give
/// an empty plain scalar; more than one document, text that is not UTF-8
/// and a NUL byte are errors.
Result<YamlNode, YamlError> parse_yaml(std::string_view text, const YamlLimits& limits = {});

/// The value of a scalar whose `scalar_kind()` is Int (or UInt for the second).
std::optional<int64_t> yaml_as_int64(const YamlNode& node);
std::optional<uint64_t> yaml_as_uint64(const YamlNode& node);
/// The value of an Int, UInt or Float scalar as a double.
std::optional<double> yaml_as_double(const YamlNode& node);
/// The value of a Bool scalar.
std::optional<bool> yaml_as_bool(const YamlNode& node);
/// A tag in its short written form ("!!str" for the core schema's tags).
std::string short_tag(std::string_view tag);

/// Classification of a plain scalar under the YAML 1.2 core schema.
ScalarKind resolve_plain(std::string_view text);

}  // namespace corvane::config
