/*
 * Builds the usage line and the help screen from a Command definition. render_help settles first
 * whether the long form applies, then turns arguments into Row values through arg_row and
 * builtin_flag_row, groups them into sections and has write_rows lay out each group. A Row keeps
 * the styled text and its plain width apart, because column alignment must not count escape
 * sequences. Short help puts the text beside the name, long help puts it below, and both end with
 * exactly one line feed.
 */
#include "cli/args/help.h"

#include <fmt/format.h>

#include <vector>

#include "cli/args/text.h"

namespace corvane::cli::args {
namespace {

// In the long help every argument's text stands on lines of its own below it.
constexpr std::string_view kNextLineIndent = "          ";

std::string heading(std::string_view title) {
  return fmt::format("{}{}{}:{}", style::kBold, style::kUnderline, title, style::kReset);
}

std::string literal(std::string_view text) { return fmt::format("{}{}{}", style::kBold, text, style::kReset); }

// One row of a section: what is written on the left and the text to its right.
struct Row {
  std::string left;        // styled
  std::size_t width = 0;   // display width of the argument's own name part
  bool has_long = false;   // whether the left part began with a short slot
  bool positional = false; // positionals have no short slot to align with
  std::string help;        // the text, with the bracketed extras appended
};

// Collects the bracketed notes in a fixed order: default, aliases, possible values. Short help
// joins them into one line such as "[default: 10] [aliases: --max]"; long help gives each its own
// line. The result is empty when none applies.
std::string spec_values(const Arg& a, bool long_help) {
  std::vector<std::string> parts;
  if (a.default_value) parts.push_back(fmt::format("[default: {}]", *a.default_value));
  if (!a.visible_aliases.empty()) {
    std::string als;
    for (const auto& name : a.visible_aliases) als += (als.empty() ? "--" : ", --") + name;
    parts.push_back(fmt::format("[aliases: {}]", als));
  }
  if (!a.parser.possible.empty()) {
    std::string list;
    for (const auto& pv : a.parser.possible) {
      if (pv.hidden) continue;
      list += (list.empty() ? "" : ", ") + pv.name;
    }
    // The list is still empty here when every possible value is hidden; the note is then dropped
    // rather than shown without names.
    if (!list.empty()) parts.push_back(fmt::format("[possible values: {}]", list));
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : (long_help ? "\n" : " ")) + p;
  return out;
}

Row arg_row(const Arg& a, bool long_help) {
  Row r;
  r.has_long = !a.long_name.empty();
  // Measured on the plain display text; measuring the left part would count its style sequences
  // too.
  r.width = display_width(a.display());
  std::string left;
  if (a.kind == ArgKind::kPositional) {
    r.positional = true;
    left = literal(a.display());
  } else {
    if (a.short_name) {
      left += literal(std::string("-") + a.short_name);
      if (r.has_long) left += ", ";
    } else if (r.has_long) {
      // Four blanks take the place of "-x, ", so long names line up whether or not a short one
      // exists.
      left += "    ";
    }
    if (r.has_long) left += literal("--" + a.long_name);
    if (a.kind == ArgKind::kOption) left += " <" + a.value_name + ">";
  }
  r.left = std::move(left);
  std::string extras = spec_values(a, long_help);
  r.help = a.help;
  if (!extras.empty()) r.help += (r.help.empty() ? "" : (long_help ? "\n\n" : " ")) + extras;
  return r;
}

Row builtin_flag_row(char short_name, std::string_view long_name, std::string help) {
  Row r;
  r.has_long = true;
  // Two for the dashes plus the name, so "help" gives 6. Bytes equal columns here as long as the
  // name is ASCII.
  r.width = 2 + long_name.size();
  r.left = literal(std::string("-") + short_name) + ", " + literal("--" + std::string(long_name));
  r.help = std::move(help);
  return r;
}

// Indents the non-empty lines and leaves empty ones bare, so the blank line between an argument's
// text and its notes carries no trailing blanks.
std::string indent_lines(std::string_view text, std::string_view indent) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty()) out += std::string(indent) + std::string(line);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

std::string write_rows(const std::vector<Row>& rows, bool long_help) {
  std::size_t longest = 2;
  // Being at least as large as every row's width, this keeps the unsigned subtraction for the
  // padding below from wrapping.
  for (const auto& r : rows) longest = std::max(longest, r.width);
  bool next_line = long_help;
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (i != 0) out += long_help ? "\n\n" : "\n";
    out += "  " + r.left;
    if (next_line) {
      if (!r.help.empty()) out += "\n" + indent_lines(r.help, kNextLineIndent);
    } else if (!r.help.empty()) {
      // A row with a long name starts with a four-column short slot that its width leaves out; a
      // short-only row lacks the slot and gets 6 instead of 2. With a longest width of 14, "-h,
      // --help" (width 6) gets 10 blanks and a row of width 2 without a long name gets 18, so both
      // texts start after 22 columns.
      std::size_t pad = longest + (r.has_long || r.positional ? 2 : 6) - r.width;
      out += std::string(pad, ' ') + r.help;
    }
  }
  return out;
}

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::string usage_line(const Command& cmd, std::string_view bin) {
  std::string out(bin);
  bool options = false;
  for (const auto& a : cmd.args) {
    // Required options do not count, since they are spelled out one by one below. The built-in
    // help and version flags are not in args, so on their own they do not bring up [OPTIONS].
    if (a.kind != ArgKind::kPositional && !a.required) options = true;
  }
  if (options) out += " [OPTIONS]";
  for (const auto& a : cmd.args) {
    if (a.kind != ArgKind::kPositional && a.required) out += " " + a.display();
  }
  for (const auto* a : cmd.positionals()) out += " " + a->display();
  if (!cmd.subcommands.empty()) out += " <COMMAND>";
  return out;
}

std::string render_help(const Command& cmd, std::string_view bin, bool long_help) {
  // Must come first: the row layout, the hint on the --help row and the closing text all depend on
  // the settled value.
  long_help = long_help && cmd.has_long_help();
  std::string out;
  if (!cmd.about.empty()) out += cmd.about + "\n\n";
  out += heading("Usage") + " " + usage_line(cmd, bin);

  std::vector<std::string> sections;
  if (!cmd.subcommands.empty()) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& sub : cmd.subcommands) entries.emplace_back(sub.name, sub.about);
    entries.emplace_back("help", std::string(kHelpAbout));
    std::size_t longest = 2;
    for (const auto& [name, about] : entries) longest = std::max(longest, display_width(name));
    std::string s = heading("Commands");
    for (const auto& [name, about] : entries) {
      s += "\n  " + literal(name) + std::string(longest + 2 - display_width(name), ' ') + about;
    }
    sections.push_back(std::move(s));
  }

  std::vector<Row> positional_rows, option_rows;
  std::vector<std::pair<std::string, std::vector<Row>>> headed;
  for (const auto& a : cmd.args) {
    if (a.kind == ArgKind::kPositional) {
      positional_rows.push_back(arg_row(a, long_help));
    } else if (a.heading.empty()) {
      option_rows.push_back(arg_row(a, long_help));
    } else {
      // A linear search in a vector keeps custom headings in the order of their first argument; a
      // map would sort them by title.
      auto it = std::find_if(headed.begin(), headed.end(), [&](const auto& h) { return h.first == a.heading; });
      if (it == headed.end()) {
        headed.emplace_back(a.heading, std::vector<Row>{});
        it = std::prev(headed.end());
      }
      it->second.push_back(arg_row(a, long_help));
    }
  }
  if (cmd.help_flag) {
    std::string help_text = "Print help";
    if (cmd.has_long_help()) {
      help_text += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
    }
    option_rows.push_back(builtin_flag_row('h', "help", help_text));
    if (!cmd.version.empty()) option_rows.push_back(builtin_flag_row('V', "version", "Print version"));
  }
  if (!positional_rows.empty()) sections.push_back(heading("Arguments") + "\n" + write_rows(positional_rows, long_help));
  if (!option_rows.empty()) sections.push_back(heading("Options") + "\n" + write_rows(option_rows, long_help));
  for (const auto& [title, rows] : headed) sections.push_back(heading(title) + "\n" + write_rows(rows, long_help));

  for (const auto& s : sections) out += "\n\n" + s;
  if (long_help) out += "\n\n" + cmd.after_long_help;
  // Trimming also removes the blank line left over when the long help has no closing text.
  return trim_end(std::move(out)) + "\n";
}

Command help_subcommand() {
  Command help;
  help.name = "help";
  help.about = std::string(kHelpAbout);
  // Without this, render_help would add a "-h, --help" row to the screen of `help` itself.
  help.help_flag = false;
  help.arg(positional("command", "Print help for the subcommand(s)").repeat());
  return help;
}

}  // namespace corvane::cli::args
