/*
 * Lists a directory tree depth first, leaving out dot names and whatever the ignore rules reject.
 * The walk first looks for an enclosing repository, then loads the ignore files that lie outside
 * the root, from general to specific. Each directory then adds its own ignore files to its copy of
 * the rule stack, and its entries are judged against that stack. A single optional verdict passes
 * through the rule files in order, so a later match overrides an earlier one.
 */
#include "project/walk.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "config/file_io.h"
#include "project/glob.h"
#include "project/walk_internal.h"

namespace corvane::project {
namespace fs = std::filesystem;

using internal::IgnoreFile;

namespace {

/// Ignore files in rising precedence: the last matching rule decides.
struct IgnoreStack {
  // Elements may be null, for files that could not be read. Sharing the parsed files keeps the
  // per-directory copies of the stack cheap.
  std::vector<std::shared_ptr<const IgnoreFile>> global;    // global excludes, info/exclude
  std::vector<std::shared_ptr<const IgnoreFile>> git;       // .gitignore, shallow to deep
  std::vector<std::shared_ptr<const IgnoreFile>> explicit_; // .ignore, shallow to deep
};

// An unreadable or missing file gives null, which apply skips, so callers need not test for
// existence first.
std::shared_ptr<const IgnoreFile> load_ignore_file(const fs::path& file, const fs::path& base) {
  auto text = config::read_file(file);
  if (!text) return nullptr;
  return std::make_shared<const IgnoreFile>(internal::parse_ignore_text(*text, base));
}

void apply(const std::vector<std::shared_ptr<const IgnoreFile>>& files, const fs::path& path, bool is_dir,
           std::optional<bool>& verdict) {
  for (const auto& f : files)
    if (f) internal::apply_ignore_rules(*f, path, is_dir, verdict);
}

// The order of the calls is the precedence: with "*.log" in a .gitignore and "!a.log" in an
// .ignore, a.log is kept, even if the .ignore lies higher up. No match at all means not ignored.
bool ignored(const IgnoreStack& stack, const fs::path& path, bool is_dir) {
  std::optional<bool> verdict;
  apply(stack.global, path, is_dir, verdict);
  apply(stack.git, path, is_dir, verdict);
  apply(stack.explicit_, path, is_dir, verdict);
  return verdict.value_or(false);
}

// Looks at the entry itself rather than a link's target, so a dangling link counts as present.
bool has_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<fs::path> find_repository(const fs::path& root) {
  for (fs::path dir = root;; dir = dir.parent_path()) {
    if (has_entry(dir / ".git") || has_entry(dir / ".jj")) return dir;
    // Tested after the lookup so that the topmost directory is searched too. A filesystem root is
    // its own parent, while a relative path runs down to the empty path.
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
}

/// The user's global excludes file: core.excludesFile of ~/.gitconfig, else
/// $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore.
std::optional<fs::path> global_excludes_file() {
  const char* home = std::getenv("HOME");
  if (home && *home) {
    if (auto text = config::read_file(fs::path(home) / ".gitconfig")) {
      std::string section;
      size_t start = 0;
      while (start < text->size()) {
        size_t nl = text->find('\n', start);
        std::string line = text->substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text->size() : nl + 1;
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        std::string lower;
        // Section and key names are compared in lower case; the value is later cut from the
        // unchanged line because paths can be case-sensitive.
        for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower[0] == '[') {
          // For "[core]" the bracket is at 5, so four characters from position 1 give "core". A
          // header with a subsection yields a longer text and does not match.
          section = lower.substr(1, lower.find(']') - 1);
          continue;
        }
        if (section != "core" || lower.rfind("excludesfile", 0) != 0) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("~/", 0) == 0) return fs::path(home) / value.substr(2);
        // An empty value does not end the search; scanning goes on and may fall through to the
        // defaults below.
        if (!value.empty()) return fs::path(value);
      }
    }
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "git/ignore";
  if (home && *home) return fs::path(home) / ".config/git/ignore";
  return std::nullopt;
}

/// The repository's git directory: ".git" itself, or where a ".git" file points.
fs::path git_dir(const fs::path& repo) {
  fs::path dot_git = repo / ".git";
  std::error_code ec;
  if (fs::is_regular_file(dot_git, ec)) {
    if (auto text = config::read_file(dot_git); text && text->rfind("gitdir:", 0) == 0) {
      std::string target = text->substr(7);
      target.erase(0, target.find_first_not_of(" \t"));
      while (!target.empty() && (target.back() == '\n' || target.back() == '\r' || target.back() == ' ')) target.pop_back();
      fs::path p(target);
      // A relative target is resolved against the directory holding the ".git" file, not the
      // working directory.
      return p.is_absolute() ? p : repo / p;
    }
  }
  return dot_git;
}

struct Walker {
  const WalkOptions& options;
  std::optional<fs::path> repo;
  std::vector<fs::path> out;

  void add_dir_files(IgnoreStack& stack, const fs::path& dir) {
    // At the repository's own top the relative path is empty but still present, so its .gitignore
    // counts. Directories above the repository add no .gitignore.
    if (repo && relative_by_components(dir, *repo)) stack.git.push_back(load_ignore_file(dir / ".gitignore", dir));
    stack.explicit_.push_back(load_ignore_file(dir / ".ignore", dir));
  }

  // The stack is taken by value, so rules added for this directory reach its descendants but not
  // its siblings.
  Result<void, std::string> walk(const fs::path& dir, size_t depth, IgnoreStack stack) {
    add_dir_files(stack, dir);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return unexpected(dir.string() + ": " + config::io_error_text(ec));
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return unexpected(dir.string() + ": " + config::io_error_text(ec));
      entries.push_back(*it);
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so the
    // error has to be checked again here.
    if (ec) return unexpected(dir.string() + ": " + config::io_error_text(ec));
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
      const fs::path& path = entry.path();
      if (path.filename().string().rfind('.', 0) == 0) continue;
      auto status = entry.symlink_status(ec);
      if (ec) return unexpected(path.string() + ": " + config::io_error_text(ec));
      bool is_dir = fs::is_directory(status);
      // An ignored directory is not entered either, so a negated rule for something inside it
      // cannot bring that back.
      if (ignored(stack, path, is_dir)) continue;
      out.push_back(path);
      // The root's entries are at depth 0. With a limit of 1, 0 + 1 < 1 fails and nothing is
      // entered; with 2, the root's subdirectories are listed but theirs are not entered. A link
      // to a directory is not is_dir, because the status was read without following it.
      if (is_dir && (!options.max_depth || depth + 1 < *options.max_depth)) CRV_TRY(walk(path, depth + 1, stack));
    }
    return {};
  }
};

}  // namespace

namespace internal {

std::optional<IgnoreRule> parse_ignore_line(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Trailing spaces go unless escaped.
  while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\')) line.pop_back();
  if (line.empty() || line[0] == '#') return std::nullopt;
  bool negated = false, dir_only = false;
  if (line[0] == '!') {
    negated = true;
    line.erase(0, 1);
  }
  // "build/" becomes "build" for directories alone. The slash must go before the anchoring test
  // below, or the rule would lose its any-depth matching.
  if (!line.empty() && line.back() == '/') {
    dir_only = true;
    line.pop_back();
  }
  if (line.empty()) return std::nullopt;
  // A rule without "/" (a trailing one aside) matches a name at any depth;
  // one with it is anchored to the ignore file's directory.
  GlobSyntax syntax{.backslash_escapes = true, .any_depth = line.find('/') == std::string::npos};
  std::string_view pattern = line;
  // Done after the slash test, so "/build" stays anchored although the pattern becomes "build".
  if (pattern[0] == '/') pattern.remove_prefix(1);
  auto glob = Glob::compile(pattern, syntax);
  if (!glob) return std::nullopt;
  return IgnoreRule{std::move(glob).value(), negated, dir_only};
}

IgnoreFile parse_ignore_text(std::string_view text, fs::path base) {
  IgnoreFile out;
  out.base = std::move(base);
  size_t start = 0;
  // Using <= lets empty text or text after a final line feed pass as one empty line, which makes
  // no rule; the break below ends the loop.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (auto rule = parse_ignore_line(std::move(line))) out.rules.push_back(std::move(*rule));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

void apply_ignore_rules(const IgnoreFile& file, const fs::path& path, bool is_dir, std::optional<bool>& verdict) {
  auto rel = relative_by_components(path, file.base);
  // An empty relative path is the base directory itself, which its own ignore file does not judge.
  if (!rel || rel->empty()) return;
  for (const auto& rule : file.rules) {
    if (rule.dir_only && !is_dir) continue;
    // Keeps going after a match: "*.log" then "!keep.log" sets true and then false for keep.log.
    // Without a match, the verdict from earlier files stands.
    if (rule.glob.matches(*rel)) verdict = !rule.negated;
  }
}

}  // namespace internal

// Purely lexical: links, "." and ".." are not resolved, so both paths should be written in the
// same form. "/a/b/c/d" against "/a/b" gives "c/d"; equal paths give an empty string, which
// differs from none.
std::optional<std::string> relative_by_components(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *b) return std::nullopt;
    ++p;
  }
  std::string rel;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!rel.empty()) rel += '/';
    rel += p->string();
  }
  return rel;
}

Result<std::vector<fs::path>, std::string> walk_source_tree(const fs::path& root, const WalkOptions& options) {
  Walker walker{options, find_repository(root), {}};
  IgnoreStack stack;
  if (walker.repo) {
    // Loaded before info/exclude so that the repository's own rules override the user's. Both are
    // matched relative to the repository's top, not to where the files lie.
    if (auto global = global_excludes_file()) stack.global.push_back(load_ignore_file(*global, *walker.repo));
    stack.global.push_back(load_ignore_file(git_dir(*walker.repo) / "info/exclude", *walker.repo));
  }
  // Ignore files of the root's parents, outermost first.
  std::vector<fs::path> parents;
  // Starts at the parent because walk adds the root's own ignore files.
  for (fs::path dir = root.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    parents.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) walker.add_dir_files(stack, *it);
  if (options.max_depth && *options.max_depth == 0) return walker.out;
  CRV_TRY(walker.walk(root, 0, std::move(stack)));
  return std::move(walker.out);
}

}  // namespace corvane::project
