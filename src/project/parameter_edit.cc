/*
 * Edits one run parameter of a loaded project file and prepares the rows that a listing shows. A
 * front end calls load_project_at first and passes the resulting ProjectFile to the other
 * functions, which share it as their state. set_parameter and remove_parameter validate, write the
 * file on disk, and change the ProjectFile only after that write succeeds, so on failure the two
 * don't drift apart. Secret values take a separate route through typed_value, which fetches the
 * organisation key and encrypts.
 */
#include "project/parameter_edit.h"

#include <utf8proc.h>

#include "config/file_io.h"
#include "config/yaml_edit.h"
#include "project/parameter.h"

namespace corvane::project {
namespace fs = std::filesystem;

namespace {

/// Unicode White_Space, as names and descriptions are checked and trimmed by it.
bool is_unicode_space(int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// Pairs each code point with a view of its bytes in `s`, which must stay alive as long as the
// result. Bytes that don't decode get the code point -1.
std::vector<std::pair<int32_t, std::string_view>> code_points(std::string_view s) {
  std::vector<std::pair<int32_t, std::string_view>> out;
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                          static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // Always at least one byte, so a broken sequence can't stall the loop.
    size_t len = n > 0 ? static_cast<size_t>(n) : 1;
    out.emplace_back(n > 0 ? cp : -1, s.substr(i, len));
    i += len;
  }
  return out;
}

// White space between words stays; text made only of white space comes out empty, which callers
// use as their test for blank input.
std::string trim_unicode(std::string_view s) {
  auto cps = code_points(s);
  size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b].first)) ++b;
  while (e > b && is_unicode_space(cps[e - 1].first)) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) out += cps[i].second;
  return out;
}

// An empty `entry` is how remove_parameter asks for removal; a filled one is written under `name`.
Status write_entry(const ProjectFile& project, const std::string& name, const std::optional<ParameterDefault>& entry) {
  Status st = config::edit_yaml_file(project.path, [&](config::YamlDocument& doc) {
    return write_parameter_entry(doc, name, entry);
  });
  if (!st) return unexpected(std::move(st).error().context("unable to update parameter in project file"));
  return {};
}

// The stored form of a new default: a secret is encrypted with the
// organisation key (fetched only now), every other type parsed from the text.
Result<ParameterValue> typed_value(const ProjectFile& project, ParameterType type, const std::string& text,
                                   const OrgKeySource& keys) {
  // Leaving here for other types means that they need neither a fetcher nor a service connection.
  if (type != ParameterType::Secret) return parse_parameter(type, text);
  if (!keys.fetch) return unexpected(org_public_key_error(Error("no service connection to fetch the key with")));
  // Without a client time-out the fetch gets 5 seconds, that is 5,000,000,000 in the limit's
  // nanoseconds.
  auto limit = keys.client_timeout.value_or(std::chrono::seconds(5));
  CRV_ASSIGN_OR_RETURN(OrgPublicKey org, keys.fetch(limit));
  auto secret = encrypt_secret_value(std::move(org.key_text), org.public_key, project.project.id, text);
  if (!secret) return unexpected(secret.error().to_error());
  return std::move(secret).value();
}

}  // namespace

Error org_public_key_error(Error cause) { return std::move(cause).context(std::string(kOrgKeyFetchContext)); }

Result<OrgPublicKey> org_public_key_from_info(std::string key_text, const std::optional<std::string>& pem) {
  if (!pem) return unexpected(org_public_key_error(Error("encryption requested, but no organization-wide public key found")));
  auto key = RsaPublicKey::from_pem(*pem);
  if (!key) return unexpected(org_public_key_error(Error("invalid organization-wide public key: " + key.error())));
  return OrgPublicKey{std::move(key_text), std::move(key).value()};
}

// Blank names are tested first so that they get their own message; "a.b" or "a b" passes that test
// and is refused by the loop.
Status check_parameter_name(std::string_view name) {
  if (trim_unicode(name).empty()) return unexpected(Error("empty parameter name"));
  for (const auto& [cp, bytes] : code_points(name))
    if (cp < 0 || is_unicode_space(cp) || cp == '.')
      return unexpected(Error("invalid parameter name: " + quote_debug(name)));
  return {};
}

Result<ProjectFile> load_project_at(const std::optional<fs::path>& project_dir,
                                    const std::optional<fs::path>& working_dir) {
  fs::path cwd;
  if (working_dir) {
    cwd = *working_dir;
  } else {
    std::error_code ec;
    cwd = fs::current_path(ec);
    if (ec) return unexpected(Error(config::io_error_text(ec)));
  }
  fs::path dir = cwd;
  if (project_dir && project_dir->is_absolute()) {
    dir = *project_dir;
  } else if (project_dir) {
    // The join is resolved by text alone: from "/w/p", "../q/" becomes "/w/q/", and the next line
    // drops the trailing separator to give "/w/q".
    dir = (cwd / *project_dir).lexically_normal();
    if (dir.has_parent_path() && dir.filename().empty()) dir = dir.parent_path();
  }
  auto file = load_project_file(dir);
  if (!file) return unexpected(file.error().to_error());
  return std::move(file).value();
}

std::vector<ParameterRow> parameter_rows(const ProjectFile& project) {
  std::vector<ParameterRow> rows;
  rows.reserve(project.parameters.size());
  for (const auto& [name, p] : project.parameters) {
    // Starts with "-" as the default text, so a parameter that is no secret and has no default
    // needs no branch below.
    ParameterRow row{name, parameter_type_word(p.type), p.required, "-", p.description.value_or("-")};
    if (p.type == ParameterType::Secret) {
      row.default_text = kSecretMask;
    } else if (p.default_value) {
      // Trimming removes the newline that render_yaml_value puts at the end.
      row.default_text = trim_unicode(render_yaml_value(*p.default_value));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Status check_parameter_defaults(const ProjectFile& project) {
  for (const auto& [name, p] : project.parameters) {
    auto value = parameter_value_from_yaml(p);
    if (!value) return unexpected(value.error().to_error().context("parameter " + quote_debug(name)));
  }
  return {};
}

Status remove_parameter(ProjectFile& project, const std::string& name) {
  CRV_TRY(check_parameter_name(name));
  if (!project.parameters.count(name)) return unexpected(Error("parameter not found: " + quote_debug(name)));
  // The file comes first: if the edit fails, `project` still holds the parameter, as the file
  // does.
  CRV_TRY(write_entry(project, name, std::nullopt));
  project.parameters.erase(name);
  return {};
}

Status check_parameter_update(const ParameterUpdate& update) {
  if (update.value && !config::is_valid_utf8(*update.value)) return unexpected(Error("invalid value: not valid UTF-8"));
  if (update.description && !config::is_valid_utf8(*update.description))
    return unexpected(Error("invalid description: not valid UTF-8"));
  return {};
}

// Works on a copy of the parameter and puts it into `project` as the last step, so an error on the
// way leaves the caller's data alone.
Status set_parameter(ProjectFile& project, const std::string& name, const ParameterUpdate& update,
                     const OrgKeySource& keys) {
  CRV_TRY(check_parameter_name(name));
  CRV_TRY(check_parameter_update(update));
  auto found = project.parameters.find(name);
  ParameterDefault p;
  if (found != project.parameters.end()) p = found->second;
  else if (update.type) p.type = *update.type;

  // The old default belongs to the old type, so a type without a value is accepted only when there
  // is no default to convert.
  if (!update.value && update.type && p.default_value)
    return unexpected(Error("cannot change the type of a parameter without also changing the default value"));
  if (update.type) p.type = *update.type;

  if (update.value) {
    // Uses p.type after the update above, so a call giving both type int and value "3" parses "3"
    // as an int even if the parameter was a str.
    CRV_ASSIGN_OR_RETURN(ParameterValue typed, typed_value(project, p.type, *update.value, keys));
    // Changes only the copy `p`; nothing has reached the file yet.
    if (auto stored = set_default_value(p, typed); !stored) return unexpected(stored.error().to_error());
  }
  if (update.description) {
    std::string trimmed = trim_unicode(*update.description);
    if (trimmed.empty()) p.description.reset();
    else p.description = std::move(trimmed);
  }
  if (update.required) p.required = *update.required;

  CRV_TRY(write_entry(project, name, p));
  project.parameters[name] = std::move(p);
  return {};
}

}  // namespace corvane::project
