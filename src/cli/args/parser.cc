/*
 * Turns a word list into one Matches per command level, or into a UsageError, which also carries
 * help and version output. parse walks the words once: LevelParser::run dispatches them to long
 * options, short clusters, subcommands or positionals, and store checks and converts values. A
 * subcommand word starts a nested LevelParser sharing the word list and the position, so the child
 * reads on where its parent stopped, and the parent's finish runs after the child's. finish
 * applies the rules and defaults of a whole level; lift_globals then needs the completed chain to
 * move global values to the root.
 */
#include "cli/args/parser.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "cli/args/help.h"
#include "cli/args/text.h"

namespace corvane::cli::args {
namespace {

// The two names start differently: at the root, bin is the program name as invoked, while
// display_name is the name from the definition.
struct Level {
  const Command* cmd;
  std::string bin;           // "corvane tag ls", for usage lines
  std::string display_name;  // "corvane-tag-ls", for the version line
};

// Parses one command level. The words and the position are references owned by the caller and must
// outlive the parser; seen_ belongs to this level alone, so the same option may appear once at
// each level.
class LevelParser {
 public:
  LevelParser(Level level, const std::vector<std::string>& words, std::size_t& pos)
      : level_(std::move(level)), cmd_(*level_.cmd), words_(words), pos_(pos) {}

  std::optional<UsageError> run(Matches& m) {
    std::vector<const Arg*> positionals = cmd_.positionals();
    std::size_t next_positional = 0;
    bool trailing = false;
    while (pos_ < words_.size()) {
      // The position moves on before the dispatch, so occurrence and the nested parser find the
      // following word at pos_.
      const std::string& w = words_[pos_++];
      if (!trailing && w == "--") {
        trailing = true;
        continue;
      }
      if (!trailing && w.size() > 2 && w.compare(0, 2, "--") == 0) {
        if (auto e = long_arg(m, w)) return e;
        continue;
      }
      if (!trailing && w.size() > 1 && w[0] == '-') {
        if (auto e = short_args(m, w)) return e;
        continue;
      }
      // At a level with subcommands the first bare word picks one and ends this loop, as the child
      // consumes the rest. Positionals of such a level can be filled only after "--".
      if (!cmd_.subcommands.empty() && !trailing) return subcommand(m, w);
      // After "--" the word is already a value: telling the user to put "--"
      // before it would be no help.
      if (next_positional >= positionals.size()) return unexpected_word(w, !positionals.empty() && !trailing);
      const Arg* a = positionals[next_positional];
      if (auto e = store(m, *a, w)) return e;
      // A repeatable positional stays current and takes the remaining bare words, so one placed
      // after it would not be reached.
      if (!a->repeatable) ++next_positional;
    }
    return finish(m);
  }

  /// Stores the default text of `a`, parsed like a typed value.
  std::optional<UsageError> store_default(Matches& m, const Arg& a) {
    // The default text must be set; callers check this first. The false keeps given() from
    // reporting the value as typed.
    return store(m, a, *a.default_value, false);
  }

 private:
  UsageError error(ErrorKind kind, std::string message, std::string tip = {}, bool with_usage = true) const {
    UsageError e;
    e.kind = kind;
    e.message = std::move(message);
    e.tip = std::move(tip);
    if (with_usage) e.usage = usage_line(cmd_, level_.bin);
    return e;
  }

  UsageError unexpected_word(const std::string& word, bool suggest_escape, std::string tip = {}) const {
    std::string shown = utf8_lossy(word);
    if (tip.empty() && suggest_escape) tip = fmt::format("to pass '{}' as a value, use '-- {}'", shown, shown);
    return error(ErrorKind::kUnknownArgument, fmt::format("unexpected argument '{}' found", shown), std::move(tip));
  }

  // Help travels as a UsageError, so it stops the parse at once, before missing or conflicting
  // arguments are looked at.
  UsageError help_request(const Command& cmd, const std::string& bin, bool long_help) const {
    UsageError e;
    e.kind = ErrorKind::kDisplayHelp;
    e.message = render_help(cmd, bin, long_help);
    return e;
  }

  UsageError version_request() const {
    UsageError e;
    e.kind = ErrorKind::kDisplayVersion;
    e.message = fmt::format("{} {}\n", level_.display_name, cmd_.version);
    return e;
  }

  // Whether `word` names an argument of this command (or a built-in flag).
  bool is_known_flag_word(const std::string& word) const {
    if (word.compare(0, 2, "--") == 0) {
      // For "--limit=5" the "=" is at index 7, so 7 - 2 = 5 characters are taken: "limit".
      std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
      return name == "help" || (name == "version" && !cmd_.version.empty()) || cmd_.find_long(name) != nullptr;
    }
    // Relies on the caller passing a word of at least two characters that starts with "-".
    char c = word[1];
    return c == 'h' || (c == 'V' && !cmd_.version.empty()) || cmd_.find_short(c) != nullptr;
  }

  std::optional<UsageError> long_arg(Matches& m, const std::string& word) {
    auto eq = word.find('=');
    std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    std::optional<std::string> attached;
    if (eq != std::string::npos) attached = word.substr(eq + 1);
    // Tested before the command's own arguments, so the built-in help wins over one defined there.
    // Without a version text, "--version" is looked up like any other name.
    bool builtin = name == "help" || (name == "version" && !cmd_.version.empty());
    if (builtin && attached) {
      return error(ErrorKind::kTooManyValues, fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                                                          utf8_lossy(*attached), name));
    }
    if (name == "help") return help_request(cmd_, level_.bin, true);
    if (builtin) return version_request();
    const Arg* a = is_valid_utf8(name) ? cmd_.find_long(name) : nullptr;
    if (!a) {
      std::vector<std::string> candidates;
      for (const auto& arg : cmd_.args) {
        if (arg.long_name.empty()) continue;
        candidates.push_back(arg.long_name);
        for (const auto& alias : arg.visible_aliases) candidates.push_back(alias);
      }
      candidates.push_back("help");
      if (!cmd_.version.empty()) candidates.push_back("version");
      std::string similar = did_you_mean(utf8_lossy(name), candidates);
      std::string tip = similar.empty() ? "" : fmt::format("a similar argument exists: '--{}'", similar);
      // A similar name takes precedence: unexpected_word suggests the "--" escape only when the
      // tip is empty.
      return unexpected_word(word, cmd_.has_positionals(), std::move(tip));
    }
    return occurrence(m, *a, attached);
  }

  // Walks a cluster such as "-vn5". With v a flag and n an option, v is stored and the loop goes
  // on, then n takes the rest, "5", as its value and ends the word. "-n5" and "-n=5" mean the
  // same.
  std::optional<UsageError> short_args(Matches& m, const std::string& word) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      char c = word[i];
      // The whole word is reported, because cutting out a single byte would split a UTF-8
      // character.
      if (static_cast<unsigned char>(c) >= 0x80) return unexpected_word(word, cmd_.has_positionals());
      if (c == 'h') return help_request(cmd_, level_.bin, false);
      if (c == 'V' && !cmd_.version.empty()) return version_request();
      const Arg* a = cmd_.find_short(c);
      if (!a) return unexpected_word(std::string("-") + c, cmd_.has_positionals());
      if (a->kind == ArgKind::kFlag) {
        // "-b=x" gives a value to a flag.
        if (i + 1 < word.size() && word[i + 1] == '=') return occurrence(m, *a, word.substr(i + 2));
        if (auto e = occurrence(m, *a, std::nullopt)) return e;
        continue;
      }
      std::optional<std::string> attached;
      // "-n=" yields an empty value, not an absent one, so the next word is not consumed in its
      // place.
      if (i + 1 < word.size()) attached = word.substr(word[i + 1] == '=' ? i + 2 : i + 1);
      return occurrence(m, *a, attached);
    }
    return std::nullopt;
  }

  // One occurrence of an option or flag, with the value written into the
  // same word when there is one.
  std::optional<UsageError> occurrence(Matches& m, const Arg& a, const std::optional<std::string>& attached) {
    // Keyed by id, so the short and the long spelling of one option count as the same argument.
    if (!a.repeatable && seen_.count(a.id)) {
      return error(ErrorKind::kArgumentConflict,
                   fmt::format("the argument '{}' cannot be used multiple times", a.display()));
    }
    seen_.insert(a.id);
    if (a.kind == ArgKind::kFlag) {
      if (attached) {
        return error(ErrorKind::kTooManyValues,
                     fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                 utf8_lossy(*attached), a.display()));
      }
      // Keeps a single true for a repeatable flag; otherwise each occurrence would add another
      // value.
      m.erase(a.id);
      m.add(a.id, true, true);
      return std::nullopt;
    }
    if (attached) return store(m, a, *attached);
    // The value is the next word, unless that word looks like an option: a
    // separate word beginning with "-" is never taken as a value ("-" alone is).
    if (pos_ < words_.size()) {
      const std::string& next = words_[pos_];
      bool looks_like_flag = next.size() > 1 && next[0] == '-';
      if (!looks_like_flag) {
        ++pos_;
        return store(m, a, next);
      }
      // Decides which word to blame. In "--limit --bogus" the unknown "--bogus" is reported, while
      // in "--limit --help" the second word is known and the error is the missing value of
      // "--limit". A following "--" also counts as a missing value.
      if (next != "--" && !is_known_flag_word(next)) {
        ++pos_;
        // An unknown short cluster is cut to its first letter, "-xyz" to "-x", as short_args would
        // report it.
        std::string shown = next.compare(0, 2, "--") == 0 ? next : next.substr(0, 2);
        return unexpected_word(shown, cmd_.has_positionals());
      }
    }
    return empty_value(a);
  }

  UsageError empty_value(const Arg& a) const {
    std::string msg = fmt::format("a value is required for '{}' but none was supplied", a.display());
    std::string list = visible_values(a);
    if (!list.empty()) msg += fmt::format("\n  [possible values: {}]", list);
    return error(ErrorKind::kEmptyValue, std::move(msg));
  }

  static std::string visible_values(const Arg& a) {
    std::string list;
    for (const auto& pv : a.parser.possible) {
      if (!pv.hidden) list += (list.empty() ? "" : ", ") + pv.name;
    }
    return list;
  }

  // The common path for typed values and defaults, so a default must pass the same checks. A
  // success adds exactly one value to the matches; a failure adds none.
  std::optional<UsageError> store(Matches& m, const Arg& a, const std::string& raw, bool explicit_value = true) {
    if (a.kind == ArgKind::kPositional && explicit_value) seen_.insert(a.id);
    const ValueParser& p = a.parser;
    if (!p.possible.empty()) {
      bool valid = is_valid_utf8(raw);
      std::string folded = p.ignore_case ? ascii_lower(raw) : raw;
      for (std::size_t i = 0; valid && i < p.possible.size(); ++i) {
        std::string name = p.ignore_case ? ascii_lower(p.possible[i].name) : p.possible[i].name;
        if (name == folded) {
          // What is stored is the std::size_t index into the full list, hidden entries included,
          // not the text. Records must read it with that type, and reordering the list changes its
          // meaning.
          m.add(a.id, i, explicit_value);
          return std::nullopt;
        }
      }
      std::string shown = utf8_lossy(raw);
      std::string msg = fmt::format("invalid value '{}' for '{}'", shown, a.display());
      std::vector<std::string> visible;
      for (const auto& pv : p.possible) {
        if (!pv.hidden) visible.push_back(pv.name);
      }
      if (!visible.empty()) msg += fmt::format("\n  [possible values: {}]", visible_values(a));
      std::string similar = did_you_mean(shown, visible);
      std::string tip = similar.empty() ? "" : fmt::format("a similar value exists: '{}'", similar);
      // Errors about a value's content leave out the usage line, as the form of the command was
      // right.
      return error(ErrorKind::kInvalidValue, std::move(msg), std::move(tip), false);
    }
    if (!p.any_bytes && !is_valid_utf8(raw)) {
      return error(ErrorKind::kInvalidUtf8, "invalid UTF-8 was detected in one or more arguments");
    }
    auto parsed = p.parse(raw);
    if (!parsed) {
      // A parser can reject a text as empty; the user then sees the same message as for an option
      // with no value.
      if (parsed.error().empty) return empty_value(a);
      return error(ErrorKind::kValueValidation,
                   fmt::format("invalid value '{}' for '{}': {}", utf8_lossy(raw), a.display(), parsed.error().reason),
                   {}, false);
    }
    m.add(a.id, std::move(parsed).value(), explicit_value);
    return std::nullopt;
  }

  std::optional<UsageError> subcommand(Matches& m, const std::string& word) {
    // Looked up before the built-in "help", so a command may define a subcommand of that name
    // itself.
    if (const Command* sub = cmd_.find_subcommand(word)) {
      Level next{sub, level_.bin + " " + sub->name, level_.display_name + "-" + sub->name};
      Matches sub_matches;
      LevelParser p(std::move(next), words_, pos_);
      if (auto e = p.run(sub_matches)) return e;
      m.set_subcommand(sub->name, std::move(sub_matches));
      // The parent's own rules are still due: options typed before the subcommand can conflict,
      // and required ones can be missing.
      return finish(m);
    }
    if (word == "help") return help_command();
    std::vector<std::string> names;
    for (const auto& sub : cmd_.subcommands) names.push_back(sub.name);
    names.push_back("help");
    std::string shown = utf8_lossy(word);
    std::string similar = did_you_mean(shown, names);
    std::string tip = similar.empty() ? "" : fmt::format("a similar subcommand exists: '{}'", similar);
    return error(ErrorKind::kInvalidSubcommand, fmt::format("unrecognized subcommand '{}'", shown), std::move(tip));
  }

  // `help` followed by command names: the long help of the command they name.
  UsageError help_command() {
    // Each name moves the target one level down: "help tag ls" ends at ls with the bin "corvane
    // tag ls". With no names the target stays this command.
    const Command* target = &cmd_;
    std::string bin = level_.bin;
    Command help = help_subcommand();
    while (pos_ < words_.size()) {
      const std::string& name = words_[pos_++];
      const Command* sub = target->find_subcommand(name);
      // "help help" shows the screen of the help command, provided the target has subcommands and
      // none of them matches the word.
      if (!sub && name == "help" && !target->subcommands.empty()) {
        return help_request(help, bin + " help", true);
      }
      if (!sub) {
        UsageError e = error(ErrorKind::kInvalidSubcommand, fmt::format("unrecognized subcommand '{}'", utf8_lossy(name)));
        // Replaces the usage of this level with that of the command reached so far, where the
        // unknown name was looked up.
        e.usage = usage_line(*target, bin);
        return e;
      }
      target = sub;
      bin += " " + sub->name;
    }
    return help_request(*target, bin, true);
  }

  // The order decides which error a user sees first: help for an empty call, a missing subcommand,
  // conflicts, then missing arguments. Defaults are filled in last.
  std::optional<UsageError> finish(Matches& m) {
    bool has_sub = m.subcommand() != nullptr;
    if (!has_sub && cmd_.help_when_empty && !m.any_given()) {
      UsageError e;
      e.kind = ErrorKind::kDisplayHelpOnMissing;
      e.message = render_help(cmd_, level_.bin, false);
      return e;
    }
    if (!has_sub && cmd_.subcommand_required) {
      std::string names;
      for (const auto& sub : cmd_.subcommands) names += sub.name + ", ";
      names += "help";
      return error(ErrorKind::kMissingSubcommand,
                   fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                               level_.bin, names));
    }
    for (const auto& a : cmd_.args) {
      if (!m.given(a.id)) continue;
      // Every given argument is checked against its own list, so it is enough for one side of a
      // pair to declare the conflict.
      for (const auto& other_id : a.conflicts_with) {
        const Arg* other = cmd_.find_arg(other_id);
        if (other && m.given(other_id)) {
          return error(ErrorKind::kArgumentConflict,
                       fmt::format("the argument '{}' cannot be used with '{}'", a.display(), other->display()));
        }
      }
    }
    std::string missing;
    for (const auto& a : cmd_.args) {
      // A default does not satisfy a required argument, because given() counts typed values alone.
      if (a.required && !m.given(a.id)) missing += "\n  " + a.display();
    }
    if (!missing.empty()) {
      return error(ErrorKind::kMissingRequiredArgument, "the following required arguments were not provided:" + missing);
    }
    for (const auto& a : cmd_.args) {
      if (m.contains(a.id)) continue;
      if (a.kind == ArgKind::kFlag) {
        m.add(a.id, false, false);
      } else if (a.default_value && !a.global) {
        if (auto e = store(m, a, *a.default_value, false)) return e;
      }
    }
    return std::nullopt;
  }

  Level level_;
  const Command& cmd_;
  const std::vector<std::string>& words_;
  std::size_t& pos_;
  std::set<std::string> seen_;
};

// Global arguments are parsed at every level; the value given at the deepest
// level wins and ends up at the root, where the default applies when no level
// gave one.
std::optional<UsageError> lift_globals(const Command& root, Matches& root_matches) {
  for (const auto& a : root.args) {
    if (!a.global) continue;
    std::vector<std::any> winner;
    // Runs from the root down and overwrites the winner at each level that has typed values. Lists
    // are not merged: "a" given at the root and "b" below leave just "b".
    for (Matches* m = &root_matches; m != nullptr; m = m->subcommand()) {
      if (m->given(a.id)) {
        winner = m->take_raw(a.id);
      }
    }
    // Clears the false that finish may have stored for a flag, so the add below does not leave two
    // values.
    root_matches.erase(a.id);
    if (!winner.empty()) {
      for (auto& v : winner) root_matches.add(a.id, std::move(v), true);
    } else if (a.kind == ArgKind::kFlag) {
      root_matches.add(a.id, false, false);
    } else if (a.default_value) {
      std::size_t pos = 0;
      // The empty word list merely satisfies the constructor; nothing is parsed from it, and only
      // the storing of the default is used.
      std::vector<std::string> none;
      LevelParser p(Level{&root, root.name, root.name}, none, pos);
      if (auto e = p.store_default(root_matches, a)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string program_name(const Command& root, const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return root.name;
  std::string name = argv[0];
  // Both separators are accepted: "/usr/bin/corvane" and "bin\corvane" give "corvane". A path
  // ending in a separator leaves nothing and falls back to the root's name.
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name.empty() ? root.name : utf8_lossy(name);
}

std::variant<Matches, UsageError> parse(const Command& root, const std::vector<std::string>& argv) {
  std::string bin = program_name(root, argv);
  // Skips the program name; an empty argv has none, and stepping past its end would be undefined.
  std::vector<std::string> words(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  std::size_t pos = 0;
  Matches matches;
  LevelParser p(Level{&root, bin, root.name}, words, pos);
  if (auto e = p.run(matches)) return *e;
  // Must follow a successful run, since the winner is sought along the finished chain of
  // subcommand results.
  if (auto e = lift_globals(root, matches)) return *e;
  return matches;
}

}  // namespace corvane::cli::args
