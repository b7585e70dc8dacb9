// Argument records: plain structs whose fields are listed once, in
// declaration order, by a static `fields` function:
//
//   struct TagRmArgs {
//     static constexpr const char* kName = "TagRmArgs";
//     std::string tag_name;
//     bool if_exists = false;
//     template <class Self, class F>
//     static void fields(Self& r, F&& f) { f("tag_name", r.tag_name); f("if_exists", r.if_exists); }
//   };
//
// That one list drives both the extraction from the parse result (by field
// id, with the field's type) and the one-line debug text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/args/command.h"
#include "cli/args/debug_text.h"
#include "cli/args/matches.h"
#include "cli/args/usage_error.h"
#include "common/result.h"

namespace corvane::cli {

template <class T>
using Extracted = Result<T, args::UsageError>;

/// A subcommand definition with its one-line about text, its usage examples
/// (closing the long help) and its hidden aliases.
args::Command subcommand(std::string name, std::string about, const char* examples,
                         std::vector<std::string> hidden_aliases = {});

namespace record_internal {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Keyword values are stored as member indexes, signed counts as 64-bit
// numbers; everything else as the field's own type.
template <class T>
using Stored = std::conditional_t<std::is_enum_v<T>, std::size_t,
                                  std::conditional_t<std::is_same_v<T, std::int32_t>, std::int64_t, T>>;

// Moves each field's value out of the matches; remembers the first field that
// should have a value and has none, and reads nothing after it.
class FieldReader {
 public:
  explicit FieldReader(args::Matches& m) : m_(m) {}

  template <class T>
  void operator()(const char* id, T& field) {
    if (error) return;
    if constexpr (is_optional<T>::value) {
      using U = typename T::value_type;
      if (auto v = m_.take_one<Stored<U>>(id)) field = static_cast<U>(std::move(*v));
    } else if constexpr (is_vector<T>::value) {
      using U = typename T::value_type;
      for (auto& v : m_.take_all<Stored<U>>(id)) field.push_back(static_cast<U>(std::move(v)));
    } else {
      auto v = m_.take_one<Stored<T>>(id);
      if (!v) {
        error = args::missing_field(id);
        return;
      }
      field = static_cast<T>(std::move(*v));
    }
  }

  std::optional<args::UsageError> error;

 private:
  args::Matches& m_;
};

template <class Variant, std::size_t I = 0>
Extracted<Variant> read_alternative(std::size_t index, args::Matches& m);

}  // namespace record_internal

/// Fills a record from its command's matches, field by field in order.
template <class Record>
Extracted<Record> read_record(args::Matches& m) {
  Record r;
  record_internal::FieldReader reader(m);
  Record::fields(r, reader);
  if (reader.error) return unexpected(std::move(*reader.error));
  return r;
}

/// Takes the chosen subcommand out of `parent` and fills the alternative of
/// `Variant` at the position of its name in `names` (the subcommands in the
/// order of the variant's alternatives).
template <class Variant, std::size_t N>
Extracted<Variant> read_choice(args::Matches& parent, const char* const (&names)[N]) {
  static_assert(N == std::variant_size_v<Variant>);
  auto sub = parent.take_subcommand();
  if (!sub) return unexpected(args::missing_subcommand_field());
  for (std::size_t i = 0; i < N; ++i) {
    if (sub->first == names[i]) return record_internal::read_alternative<Variant>(i, sub->second);
  }
  return unexpected(args::unknown_subcommand_field(sub->first));
}

template <class Variant, std::size_t I>
Extracted<Variant> record_internal::read_alternative(std::size_t index, args::Matches& m) {
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index != I) return read_alternative<Variant, I + 1>(index, m);
    using Alternative = std::variant_alternative_t<I, Variant>;
    // A command record with subcommands of its own reads its choice itself.
    auto r = [&m] {
      if constexpr (requires { Alternative::from_arg_matches(m); }) {
        return Alternative::from_arg_matches(m);
      } else {
        return read_record<Alternative>(m);
      }
    }();
    if (!r) return unexpected(std::move(r).error());
    return Variant(std::in_place_index<I>, std::move(r).value());
  } else {
    return unexpected(args::missing_subcommand_field());
  }
}

/// The debug text of any record: "Name { field: value, ... }".
template <class Record>
  requires(requires { Record::kName; } && !requires { Record::kMembers; })
void debug_value(std::string& out, const Record& r) {
  args::RecordText text(out, Record::kName);
  Record::fields(r, [&text](const char* id, const auto& value) { text.field(id, value); });
  text.end();
}

/// The record of a command that only groups subcommands: one field,
/// `command`, the chosen subcommand's record. `Group` names its subcommands
/// (kSubcommands) and their member names (kMembers) in the order of the
/// alternatives of its `Choice`.
template <class Group>
Extracted<Group> read_group(args::Matches& m) {
  CRV_ASSIGN_OR_RETURN(typename Group::Choice command, read_choice<typename Group::Choice>(m, Group::kSubcommands));
  return Group{std::move(command)};
}

/// "TagArgs { command: Rm(TagRmArgs { ... }) }"
template <class Group>
  requires requires { Group::kMembers; }
void debug_value(std::string& out, const Group& g) {
  args::RecordText(out, Group::kName).field("command", args::choice_text(g.command, Group::kMembers)).end();
}

/// The debug text of a record in which `replace(id)` may give the text of a
/// field in its stead: how secrets are kept out of the log.
template <class Record, class Replace>
void debug_value_replacing(std::string& out, const Record& r, Replace&& replace) {
  args::RecordText text(out, Record::kName);
  Record::fields(r, [&](const char* id, const auto& value) {
    if (std::optional<args::Verbatim> v = replace(std::string_view(id))) {
      text.field(id, *v);
    } else {
      text.field(id, value);
    }
  });
  text.end();
}

}  // namespace corvane::cli
