// The closed keyword lists of the command line. Each member has one value
// text (the only text that selects it), a debug name and a hidden mark; the
// order of the members is the order of matching, listing and debug names.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/args/command.h"

namespace corvane::cli {

enum class OutputFormat { Json, Tty };
enum class PreviewMode { On, Off, Head, Tail };
enum class CommitFormat { Oneline, Short, Medium, Full, Fuller };
enum class ConfigKey { ApiKey, ApiEndpoint, ActiveBranch };
enum class ParameterSetType { Int, Float, Bool, Str, Secret };
enum class JobKindFilter {
  Run,
  Query,
  ImportPlanCreate,
  ImportPlanApply,
  TablePlanCreate,
  TablePlanApply,
  TableImport,
  ExternalTableCreate,
};
enum class JobStatusFilter { NotStarted, Running, Complete, Abort, Fail };

struct EnumMember {
  std::string_view value;
  std::string_view debug_name;
  bool hidden = false;
};

/// The members of a value enum, in order.
template <class E>
std::span<const EnumMember> enum_members();

template <>
std::span<const EnumMember> enum_members<OutputFormat>();
template <>
std::span<const EnumMember> enum_members<PreviewMode>();
template <>
std::span<const EnumMember> enum_members<CommitFormat>();
template <>
std::span<const EnumMember> enum_members<ConfigKey>();
template <>
std::span<const EnumMember> enum_members<ParameterSetType>();
template <>
std::span<const EnumMember> enum_members<JobKindFilter>();
template <>
std::span<const EnumMember> enum_members<JobStatusFilter>();

/// The text that selects `e` on the command line ("api_key", "not-started").
template <class E>
std::string_view value_text(E e) {
  return enum_members<E>()[static_cast<std::size_t>(e)].value;
}

/// The member whose value text is `text` exactly, hidden members included.
template <class E>
std::optional<E> enum_from_text(std::string_view text) {
  auto members = enum_members<E>();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].value == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

/// The parser of an argument that takes one of `E`'s value texts.
template <class E>
args::ValueParser enum_value(bool ignore_case = false) {
  std::vector<args::PossibleValue> possible;
  for (const auto& m : enum_members<E>()) possible.push_back({std::string(m.value), m.hidden});
  return args::keyword_value(std::move(possible), ignore_case);
}

/// Writes the member's debug name.
template <class E>
  requires std::is_enum_v<E>
void debug_value(std::string& out, E e) {
  out += enum_members<E>()[static_cast<std::size_t>(e)].debug_name;
}

}  // namespace corvane::cli
