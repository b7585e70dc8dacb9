// Helpers that move parsed values out of a command's matches into its
// record. A value that should be there and is not is reported as the usage
// error "the following required argument was not provided: <id>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/args/usage_error.h"
#include "common/result.h"

namespace corvane::cli {

/// A subcommand definition with its one-line about text, its usage examples
/// (closing the long help) and its hidden aliases.
args::Command subcommand(std::string name, std::string about, const char* examples,
                         std::vector<std::string> hidden_aliases = {});

template <class T>
using Extracted = Result<T, args::UsageError>;

/// The one value of `id`, or the missing-argument error.
template <class T>
Extracted<T> take_required(args::Matches& m, const std::string& id) {
  auto v = m.take_one<T>(id);
  if (!v) return unexpected(args::missing_field(id));
  return std::move(*v);
}

/// The one value of `id`, if given.
template <class T>
std::optional<T> take_optional(args::Matches& m, const std::string& id) {
  return m.take_one<T>(id);
}

/// Every value of `id` in command-line order.
template <class T>
std::vector<T> take_list(args::Matches& m, const std::string& id) {
  return m.take_all<T>(id);
}

/// Keyword values are stored as member indexes.
template <class E>
Extracted<E> take_required_enum(args::Matches& m, const std::string& id) {
  auto v = m.take_one<std::size_t>(id);
  if (!v) return unexpected(args::missing_field(id));
  return static_cast<E>(*v);
}

template <class E>
std::optional<E> take_optional_enum(args::Matches& m, const std::string& id) {
  auto v = m.take_one<std::size_t>(id);
  if (!v) return std::nullopt;
  return static_cast<E>(*v);
}

template <class E>
std::vector<E> take_enum_list(args::Matches& m, const std::string& id) {
  std::vector<E> out;
  for (auto i : m.take_all<std::size_t>(id)) out.push_back(static_cast<E>(i));
  return out;
}

}  // namespace corvane::cli
