/*
 * Builds the parts of a command tree and looks them up. The helpers at the end derive an
 * argument's names from its id, and the value parsers wrap text readers so that their results fit
 * in a std::any. propagate_globals() then copies global arguments and the version down the tree.
 * The find functions scan one command's own lists, so a subcommand finds an inherited argument
 * only after that copying. They return pointers into the vectors, which adding an argument or
 * subcommand can invalidate.
 */
#include "cli/args/command.h"

#include "cli/args/value_parsers.h"

namespace corvane::cli::args {

std::string Arg::display() const {
  if (kind == ArgKind::kPositional) {
    std::string s = required ? "<" + value_name + ">" : "[" + value_name + "]";
    if (repeatable) s += "...";
    return s;
  }
  std::string s = !long_name.empty() ? "--" + long_name : std::string("-") + short_name;
  if (kind == ArgKind::kOption) s += " <" + value_name + ">";
  return s;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const auto& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

const Arg* Command::find_long(std::string_view name) const {
  for (const auto& a : args) {
    if (a.kind == ArgKind::kPositional) continue;
    if (!a.long_name.empty() && a.long_name == name) return &a;
    for (const auto& alias : a.visible_aliases) {
      if (alias == name) return &a;
    }
    for (const auto& alias : a.hidden_aliases) {
      if (alias == name) return &a;
    }
  }
  return nullptr;
}

// `c` must be a real character: 0 stands for "no short form" and would match the first option or
// flag that has none.
const Arg* Command::find_short(char c) const {
  for (const auto& a : args) {
    if (a.kind != ArgKind::kPositional && a.short_name == c) return &a;
  }
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view name) const {
  for (const auto& c : subcommands) {
    if (c.name == name) return &c;
    for (const auto& alias : c.hidden_aliases) {
      if (alias == name) return &c;
    }
  }
  return nullptr;
}

bool Command::has_positionals() const {
  for (const auto& a : args) {
    if (a.kind == ArgKind::kPositional) return true;
  }
  return false;
}

std::vector<const Arg*> Command::positionals() const {
  std::vector<const Arg*> out;
  for (const auto& a : args) {
    if (a.kind == ArgKind::kPositional) out.push_back(&a);
  }
  return out;
}

namespace {

// An argument the command already has under the same id wins over the inherited one. If that own
// argument is not global, the inherited one also stops here for the whole subtree.
void propagate_into(Command& cmd, const std::vector<Arg>& inherited, const std::string& version) {
  for (const auto& g : inherited) {
    if (!cmd.find_arg(g.id)) cmd.args.push_back(g);
  }
  if (cmd.version.empty()) cmd.version = version;
  // Collected after the inherited arguments were added, so a global of the root also reaches
  // commands two or more levels down.
  std::vector<Arg> globals;
  for (const auto& a : cmd.args) {
    if (a.global) globals.push_back(a);
  }
  for (auto& sub : cmd.subcommands) propagate_into(sub, globals, cmd.version);
}

std::string upper(std::string_view id) {
  std::string out(id);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string kebab(std::string_view id) {
  std::string out(id);
  for (auto& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Wraps a reader returning a Result into a ValueParser. The value is stored as exactly T, because
// std::any_cast succeeds only with the same type.
template <class T, class F>
ValueParser typed(F f) {
  ValueParser p;
  p.parse = [f](std::string_view text) -> Result<std::any, ValueError> {
    auto r = f(text);
    if (!r) return unexpected(ValueError{false, std::move(r).error()});
    return std::any(T(std::move(r).value()));
  };
  return p;
}

}  // namespace

void propagate_globals(Command& cmd) { propagate_into(cmd, {}, cmd.version); }

Arg option(std::string id, char short_name, std::string help) {
  Arg a;
  a.kind = ArgKind::kOption;
  // Both names are derived before `id` is moved from: "max_rows" gives the long name "max-rows"
  // and the value name "MAX_ROWS".
  a.long_name = kebab(id);
  a.value_name = upper(id);
  a.id = std::move(id);
  a.short_name = short_name;
  a.help = std::move(help);
  a.parser = text_value();
  return a;
}

Arg flag(std::string id, char short_name, std::string help) {
  Arg a = option(std::move(id), short_name, std::move(help));
  a.kind = ArgKind::kFlag;
  a.value_name.clear();
  return a;
}

Arg short_flag(std::string id, char short_name, std::string help) {
  return flag(std::move(id), short_name, std::move(help)).no_long();
}

Arg positional(std::string id, std::string help) {
  Arg a = option(std::move(id), 0, std::move(help));
  a.kind = ArgKind::kPositional;
  a.long_name.clear();
  return a;
}

ValueParser text_value() {
  ValueParser p;
  p.parse = [](std::string_view text) -> Result<std::any, ValueError> { return std::any(std::string(text)); };
  return p;
}

ValueParser path_value() {
  ValueParser p;
  p.any_bytes = true;
  p.parse = [](std::string_view text) -> Result<std::any, ValueError> {
    if (text.empty()) return unexpected(ValueError{true, {}});
    return std::any(std::string(text));
  };
  return p;
}

ValueParser u64_value() { return typed<std::uint64_t>(parse_u64); }
ValueParser i64_value() { return typed<std::int64_t>(parse_i64); }
ValueParser ranged_value(std::int64_t lo, std::int64_t hi) {
  // The bounds are captured by value, since the parser outlives this call.
  return typed<std::int64_t>([lo, hi](std::string_view t) { return parse_i64_in(t, lo, hi); });
}
ValueParser key_value_value() { return typed<KeyValue>(parse_key_value); }
ValueParser priority_value() { return typed<Priority>(parse_priority); }
ValueParser url_value() { return typed<Url>(parse_url); }

// `parse` stays empty here, and calling an empty std::function throws, so users of a parser must
// look at `possible` first.
ValueParser keyword_value(std::vector<PossibleValue> members, bool ignore_case) {
  ValueParser p;
  p.possible = std::move(members);
  p.ignore_case = ignore_case;
  return p;
}

}  // namespace corvane::cli::args
