/*
 * Defines what `corvane commit` accepts and turns a parsed command line into a CommitArgs record.
 * augment_args registers each argument under a text id, and from_arg_matches later takes the
 * values out under the same ids, so an id or value type changed in one must change in the other.
 * Extraction stops at the first required value that is absent and returns a usage error instead of
 * a half-filled record. debug_value writes a finished record as text.
 */
#include "cli/commands/commit.h"

#include "cli/args/debug_text.h"
#include "cli/args/examples_help.h"

namespace corvane::cli {

using namespace args;

namespace {

constexpr const char* kExamples = R"(
  # Show recent commits on active branch
  corvane commit

  # Show commits from specific branch
  corvane commit main

  # Show more commits
  corvane commit --max-count 20

  # Show commits by specific author
  corvane commit --author-username john_doe

  # Show commits matching message pattern
  corvane commit --message "^fix.*" --max-count 5

  # Show commits in oneline format
  corvane commit --format oneline
)";

}  // namespace

void CommitArgs::augment_args(Command& cmd) {
  // The bracketed default is help text only: no default_to is set, so ref_name stays empty when it
  // is not typed.
  cmd.arg(positional("ref_name", "Ref or branch name to get commits from [default: active branch]"))
      .arg(option("message", 0, R"(Filter by message content (string or a regex like "^something.*$"))"))
      .arg(option("author_username", 0, R"(Filter by author username (string or a regex like "^something.*$"))"))
      .arg(option("author_name", 0, R"(Filter by author name (string or a regex like "^something.*$"))"))
      .arg(option("author_email", 0, R"(Filter by author email (string or a regex like "^something.*$"))"))
      .arg(option("property", 0, "Filter by a property. Format: key=value. Can be used multiple times").repeat())
      .arg(option("max_count", 'n', "Limit the number of commits to show")
               .value(u64_value())
               .default_to("10")
               .alias("limit"))
      .arg(option("format", 0, "How to format commits")
               .value(enum_value<CommitFormat>())
               .default_to("medium")
               .hidden_alias("pretty"));
  // The command has no subcommands, so its examples are attached here and not through
  // subcommand().
  cmd.after_long_help = examples_help(kExamples);
}

Extracted<CommitArgs> CommitArgs::from_arg_matches(Matches& m) {
  CommitArgs a;
  a.ref_name = take_optional<std::string>(m, "ref_name");
  a.message = take_optional<std::string>(m, "message");
  a.author_username = take_optional<std::string>(m, "author_username");
  a.author_name = take_optional<std::string>(m, "author_name");
  a.author_email = take_optional<std::string>(m, "author_email");
  // Each entry is still one "key=value" text, because the option has no key_value_value() parser.
  a.property = take_list<std::string>(m, "property");
  // max_count and format count as required although the user may omit them: their default_to
  // texts, "10" and "medium", supply the value.
  CRV_ASSIGN_OR_RETURN(a.max_count, take_required<std::uint64_t>(m, "max_count"));
  CRV_ASSIGN_OR_RETURN(a.format, take_required_enum<CommitFormat>(m, "format"));
  return a;
}

void debug_value(std::string& out, const CommitArgs& a) {
  RecordText(out, "CommitArgs")
      .field("ref_name", a.ref_name)
      .field("message", a.message)
      .field("author_username", a.author_username)
      .field("author_name", a.author_name)
      .field("author_email", a.author_email)
      .field("property", a.property)
      .field("max_count", a.max_count)
      .field("format", a.format)
      .end();
}

}  // namespace corvane::cli
