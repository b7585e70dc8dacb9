/*
 * Lists, removes and sets the run parameters of a project file from parsed command arguments.
 * run_parameter_command checks the output stream and dispatches on the argument type; the chosen
 * subcommand loads the file into a ProjectFile and ends by printing it as a table. rm and set
 * write the file on disk first and only then change the copy in memory, so the table shows what
 * was stored and a failed write prints nothing. set must also settle the parameter's final type
 * before it converts the value, because the type decides between parsing and encrypting.
 */
#include "project/parameter_command.h"

#include <utf8proc.h>

#include "common/table.h"
#include "config/file_io.h"
#include "config/yaml_edit.h"
#include "project/parameter.h"

namespace corvane::project {
namespace fs = std::filesystem;

namespace {

// Terminal escape sequences, used through styled(), which ends each styled text with kReset.
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kReset = "\x1b[0m";

/// Unicode White_Space, as names and descriptions are checked and trimmed by it.
bool is_unicode_space(int32_t cp) {
  // The -1 that code_points gives for an undecodable byte matches no range, so trimming stops at
  // such a byte. U+200B lies just past the 0x200a bound and counts as an ordinary character.
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// Splits text into code points, each paired with a view of its own bytes. The views point into
// `s`, so its storage must outlive the result.
std::vector<std::pair<int32_t, std::string_view>> code_points(std::string_view s) {
  std::vector<std::pair<int32_t, std::string_view>> out;
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                          static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // An undecodable byte is taken alone, which keeps the loop moving: "a" followed by the byte
    // 0xff gives (0x61, 1 byte) and then (-1, 1 byte).
    size_t len = n > 0 ? static_cast<size_t>(n) : 1;
    out.emplace_back(n > 0 ? cp : -1, s.substr(i, len));
    i += len;
  }
  return out;
}

// Cuts white space from both ends only; "  a b " becomes "a b". For all-blank text the first loop
// brings b up to e, and the result is empty.
std::string trim_unicode(std::string_view s) {
  auto cps = code_points(s);
  size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b].first)) ++b;
  while (e > b && is_unicode_space(cps[e - 1].first)) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) out += cps[i].second;
  return out;
}

std::string styled(std::string_view text, std::string_view style, bool color) {
  if (!color) return std::string(text);
  return std::string(style) + std::string(text) + std::string(kReset);
}

// Picks the directory to load: none given means the working directory, an absolute one is taken as
// it stands, and a relative one is joined and normalised by text without touching the disk.
Result<fs::path> resolve_project_dir(const ParameterCommandContext& ctx, const std::optional<fs::path>& given) {
  fs::path cwd;
  if (ctx.working_dir) {
    cwd = *ctx.working_dir;
  } else {
    std::error_code ec;
    cwd = fs::current_path(ec);
    if (ec) return unexpected(Error(config::io_error_text(ec)));
  }
  if (!given) return cwd;
  if (given->is_absolute()) return *given;
  fs::path joined = (cwd / *given).lexically_normal();
  // Normalising keeps a trailing separator: "/w/p" joined with "../q/" gives "/w/q/", whose file
  // name is empty, so the parent "/w/q" is used.
  if (joined.has_parent_path() && joined.filename().empty()) joined = joined.parent_path();
  return joined;
}

Result<ProjectFile> load(const ParameterCommandContext& ctx, const std::optional<fs::path>& dir) {
  CRV_ASSIGN_OR_RETURN(fs::path project_dir, resolve_project_dir(ctx, dir));
  auto file = load_project_file(project_dir);
  if (!file) return unexpected(file.error().to_error());
  return std::move(file).value();
}

// Passes the entry on to write_parameter_entry inside one edit of the file; run_rm gives nullopt
// to take the entry out. project.path must have been filled in by loading.
Status write_entry(const ProjectFile& project, const std::string& name, const std::optional<ParameterDefault>& entry) {
  Status st = config::edit_yaml_file(project.path, [&](config::YamlDocument& doc) {
    return write_parameter_entry(doc, name, entry);
  });
  if (!st) return unexpected(std::move(st).error().context("unable to update parameter in project file"));
  return {};
}

Status run_ls(const ParameterCommandContext& ctx, const ParameterLsArgs& args) {
  CRV_ASSIGN_OR_RETURN(ProjectFile project, load(ctx, args.project_dir));
  // Each default is converted just to see that it fits its type. The first misfit ends the command
  // before any row is printed.
  for (const auto& [name, p] : project.parameters) {
    auto value = parameter_value_from_yaml(p);
    if (!value) return unexpected(value.error().to_error().context("parameter " + quote_debug(name)));
  }
  return print_parameter_table(project, *ctx.out, ctx.color);
}

Status run_rm(const ParameterCommandContext& ctx, const ParameterRmArgs& args) {
  CRV_TRY(check_parameter_name(args.name));
  CRV_ASSIGN_OR_RETURN(ProjectFile project, load(ctx, args.project_dir));
  if (!project.parameters.count(args.name))
    return unexpected(Error("parameter not found: " + quote_debug(args.name)));
  CRV_TRY(write_entry(project, args.name, std::nullopt));
  project.parameters.erase(args.name);
  return print_parameter_table(project, *ctx.out, ctx.color);
}

// Input that can be judged alone is checked before the project is loaded, so a bad value is
// reported ahead of a missing project file.
Status run_set(const ParameterCommandContext& ctx, const ParameterSetArgs& args) {
  CRV_TRY(check_parameter_name(args.name));
  if (args.default_value && args.file) return unexpected(Error("cannot set both value and file"));
  // From here on `value` holds the new default whether it came from the argument or from a file;
  // empty means the default is left alone.
  std::optional<std::string> value = args.default_value;
  if (args.file) {
    auto text = config::read_file(*args.file);
    if (!text) return unexpected(Error(config::io_error_text(text.error())));
    if (!config::is_valid_utf8(*text)) return unexpected(Error("stream did not contain valid UTF-8"));
    value = std::move(text).value();
  } else if (value && !config::is_valid_utf8(*value)) {
    return unexpected(Error("invalid value: not valid UTF-8"));
  }
  if (args.description && !config::is_valid_utf8(*args.description))
    return unexpected(Error("invalid description: not valid UTF-8"));

  CRV_ASSIGN_OR_RETURN(ProjectFile project, load(ctx, args.project_dir));
  auto found = project.parameters.find(args.name);
  // A working copy: the loaded project stays as it was until the write has succeeded.
  ParameterDefault p;
  if (found != project.parameters.end()) p = found->second;
  else if (args.type) p.type = to_parameter_type(*args.type);

  // An existing default was written for the old type, so a type without a new value is refused.
  // This has to look at p before any new default is stored in it.
  if (!value && args.type && p.default_value)
    return unexpected(Error("cannot change the type of a parameter without also changing the default value"));
  if (args.type) p.type = to_parameter_type(*args.type);

  if (value) {
    ParameterValue typed;
    if (p.type == ParameterType::Secret) {
      if (!ctx.fetch_org_public_key)
        return unexpected(org_public_key_error(Error("no service connection to fetch the key with")));
      // The limit is held in nanoseconds, so the fallback of 5 seconds reaches the fetcher as
      // 5,000,000,000.
      auto limit = ctx.client_timeout.value_or(std::chrono::seconds(5));
      CRV_ASSIGN_OR_RETURN(OrgPublicKey org, ctx.fetch_org_public_key(limit));
      auto secret = encrypt_secret_value(std::move(org.key_text), org.public_key, project.project.id, *value);
      if (!secret) return unexpected(secret.error().to_error());
      typed = std::move(secret).value();
    } else {
      CRV_ASSIGN_OR_RETURN(typed, parse_parameter(p.type, *value));
    }
    if (auto stored = set_default_value(p, typed); !stored) return unexpected(stored.error().to_error());
  }
  if (args.description) {
    // An absent description keeps the old one, while a blank one such as "  " trims to nothing and
    // removes it.
    std::string trimmed = trim_unicode(*args.description);
    if (trimmed.empty()) p.description.reset();
    else p.description = std::move(trimmed);
  }
  // With neither flag the parameter keeps its setting; if both are set, required wins.
  if (args.required) p.required = true;
  else if (args.optional) p.required = false;

  CRV_TRY(write_entry(project, args.name, p));
  project.parameters[args.name] = std::move(p);
  return print_parameter_table(project, *ctx.out, ctx.color);
}

}  // namespace

ParameterType to_parameter_type(ParameterSetType type) {
  switch (type) {
    case ParameterSetType::Int: return ParameterType::Int;
    case ParameterSetType::Float: return ParameterType::Float;
    case ParameterSetType::Bool: return ParameterType::Bool;
    case ParameterSetType::Str: return ParameterType::Str;
    case ParameterSetType::Secret: return ParameterType::Secret;
  }
  return ParameterType::Str;
}

Error org_public_key_error(Error cause) { return std::move(cause).context(std::string(kOrgKeyFetchContext)); }

// Both failures carry the same context as a failed service call, so run_set can return a fetcher's
// error unchanged.
Result<OrgPublicKey> org_public_key_from_info(std::string key_text, const std::optional<std::string>& pem) {
  if (!pem) return unexpected(org_public_key_error(Error("encryption requested, but no organization-wide public key found")));
  auto key = RsaPublicKey::from_pem(*pem);
  if (!key) return unexpected(org_public_key_error(Error("invalid organization-wide public key: " + key.error())));
  return OrgPublicKey{std::move(key_text), std::move(key).value()};
}

// A blank name such as " " is reported as empty, while "a b", "a.b" and a name with undecodable
// bytes are reported as invalid.
Status check_parameter_name(std::string_view name) {
  if (trim_unicode(name).empty()) return unexpected(Error("empty parameter name"));
  for (const auto& [cp, bytes] : code_points(name))
    if (cp < 0 || is_unicode_space(cp) || cp == '.')
      return unexpected(Error("invalid parameter name: " + quote_debug(name)));
  return {};
}

Status print_parameter_table(const ProjectFile& project, std::ostream& out, bool color) {
  TabWriter table(out);
  table << "NAME\tTYPE\tREQUIRED\tDEFAULT\tDESCRIPTION\n";
  for (const auto& [name, p] : project.parameters) {
    std::string def;
    // The type is tested before the default, so a secret shows the mask whether or not it has a
    // default, and its stored value is never rendered.
    if (p.type == ParameterType::Secret) {
      def = kSecretMask;
    } else if (!p.default_value) {
      def = "-";
    } else {
      // render_yaml_value ends its text with a newline, which would break the table row if it were
      // not trimmed.
      def = trim_unicode(render_yaml_value(*p.default_value));
    }
    table << styled(name, kBold, color) << "\t" << parameter_type_word(p.type) << "\t"
          << (p.required ? styled("required", kBlue, color) : styled("optional", kDim, color)) << "\t" << def << "\t"
          << styled(p.description.value_or("-"), kDim, color) << "\n";
  }
  if (!table.flush()) return unexpected(Error("failed to write to standard output"));
  return {};
}

Status run_parameter_command(const ParameterCommandContext& context, const ParameterArgs& args) {
  // Checked before dispatch because the subcommands dereference the stream without a test of their
  // own.
  if (context.out == nullptr) return unexpected(Error("no output stream"));
  return std::visit(
      [&](const auto& a) -> Status {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ParameterLsArgs>) return run_ls(context, a);
        else if constexpr (std::is_same_v<T, ParameterRmArgs>) return run_rm(context, a);
        else return run_set(context, a);
      },
      args);
}

}  // namespace corvane::project
