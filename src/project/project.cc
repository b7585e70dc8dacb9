/*
 * Reads project files into ProjectFile, writes them back as YAML text, and describes what went
 * wrong as a ProjectError. load_project_file finds the file in a directory, checks its encoding
 * and hands the text to parse_project_file, which walks the YAML tree through for_fields and the
 * read functions; the first error ends the walk and carries its position. Defaults are kept as
 * YAML nodes and aren't checked against their type while reading. In the other direction,
 * render_yaml_value and serialize_project_file share render_scalar and render_block, so a value
 * looks the same in a listing and in a serialised file.
 */
#include "project/project.h"

#include <cctype>
#include <cstdio>

#include "common/error_codes.h"
#include "config/file_io.h"
#include "config/yaml_edit.h"

namespace corvane::project {
namespace fs = std::filesystem;
using config::ScalarKind;
using config::YamlError;
using config::YamlNode;

namespace {

// The text with its line and column goes into the error's source, while message() gives the
// general line for the kind. Both are seen together once to_error chains them.
ProjectError parse_error(const std::string& what, const YamlNode& at) {
  return ProjectError::with_source(ProjectError::Kind::Parse, YamlError{what, at.line, at.column}.message());
}

ProjectError invalid_type(const YamlNode& node, std::string_view expected) {
  return parse_error("invalid type: " + node.kind_name() + ", expected " + std::string(expected), node);
}

/// A text field: null forms are absent, any other scalar is its text.
Result<std::optional<std::string>, ProjectError> read_text(const YamlNode& node) {
  if (!node.is_scalar()) return unexpected(invalid_type(node, "a string"));
  if (node.scalar_kind() == ScalarKind::Null) return std::optional<std::string>();
  // Numbers and booleans are accepted by their spelling, so `name: 12` reads as the text "12".
  return std::optional<std::string>(node.value);
}

/// Collects the entries of a mapping whose keys the schema knows, refusing repeats.
template <class F>
Result<void, ProjectError> for_fields(const YamlNode& mapping, std::initializer_list<std::string_view> known, F&& f) {
  // Names already met in this mapping. Only known names are recorded, so an unknown key is skipped
  // and may even repeat, while a second `id` or `type` is an error.
  std::vector<std::string> seen;
  for (const auto& [k, v] : mapping.entries) {
    // A sequence or mapping used as a key can't match a field name, so it is passed over like any
    // unknown key.
    if (!k.is_scalar()) continue;
    bool wanted = false;
    for (auto name : known) wanted |= k.value == name;
    if (!wanted) continue;
    for (const auto& s : seen)
      if (s == k.value) return unexpected(parse_error("duplicate field `" + k.value + "`", k));
    seen.push_back(k.value);
    // Fields are handled in file order and the first failure stops the loop; what earlier calls
    // stored in the caller's object stays there, so callers drop that object on error.
    CRV_TRY(f(k.value, v));
  }
  return {};
}

Result<ProjectInfo, ProjectError> read_project_info(const YamlNode& node) {
  // A bare `project:` is reported as lacking its id rather than as having the wrong type.
  if (node.is_empty_value()) return unexpected(parse_error("missing field `id`", node));
  if (!node.is_mapping()) return unexpected(invalid_type(node, "struct ProjectInfo"));
  ProjectInfo info;
  // Needed because info.id holds a value of its type even when no id was read.
  bool has_id = false;
  CRV_TRY(for_fields(node, {"id", "name", "description"}, [&](const std::string& key, const YamlNode& v)
                                                              -> Result<void, ProjectError> {
    if (key == "id") {
      // Stricter than the text fields: an id that YAML reads as a number is refused here, while a
      // name of that form is taken as text.
      if (!v.is_scalar() || v.scalar_kind() != ScalarKind::String)
        return unexpected(invalid_type(v, "a formatted UUID string"));
      auto id = Uuid::parse(v.value);
      if (!id) return unexpected(parse_error("invalid value: a string, expected a formatted UUID string", v));
      info.id = *id;
      has_id = true;
    } else {
      CRV_ASSIGN_OR_RETURN(auto text, read_text(v));
      (key == "name" ? info.name : info.description) = std::move(text);
    }
    return {};
  }));
  if (!has_id) return unexpected(parse_error("missing field `id`", node));
  return info;
}

Result<ParameterDefault, ProjectError> read_parameter(const YamlNode& node) {
  ParameterDefault p;
  // A name with nothing after it is a valid parameter that keeps the initial values of
  // ParameterDefault.
  if (node.is_empty_value()) return p;
  if (!node.is_mapping()) return unexpected(invalid_type(node, "struct ParameterDefault"));
  CRV_TRY(for_fields(node, {"type", "required", "default", "description", "key"},
                     [&](const std::string& key, const YamlNode& v) -> Result<void, ProjectError> {
                       if (key == "type") {
                         if (!v.is_scalar()) return unexpected(invalid_type(v, "a parameter type"));
                         // The word must match exactly, so "Int" is refused although "int" is
                         // known.
                         auto t = parameter_type_from_word(v.value);
                         if (!t)
                           return unexpected(parse_error("unknown variant `" + v.value +
                                                             "`, expected one of `str`, `int`, `float`, `bool`, "
                                                             "`secret`, `vault`",
                                                         v));
                         p.type = *t;
                       } else if (key == "required") {
                         auto b = config::yaml_as_bool(v);
                         if (!b) return unexpected(invalid_type(v, "a boolean"));
                         p.required = *b;
                       } else if (key == "default") {
                         // `default: null` counts as no default. Other nodes are copied unchecked,
                         // since `type` may come later in the mapping and isn't known yet;
                         // parameter_value_from_yaml does the check when a caller asks for it.
                         if (!(v.is_scalar() && v.scalar_kind() == ScalarKind::Null)) p.default_value = v;
                       } else {
                         CRV_ASSIGN_OR_RETURN(auto text, read_text(v));
                         (key == "description" ? p.description : p.key) = std::move(text);
                       }
                       return {};
                     }));
  return p;
}

// Gives a scalar on one line without a newline. Numbers are written from their converted value, or
// with their own text if the conversion yields nothing.
std::string render_scalar(const YamlNode& v) {
  std::string tag = v.tag.empty() ? "" : config::short_tag(v.tag) + " ";
  switch (v.scalar_kind()) {
    case ScalarKind::Null: return "null";
    // Relies on yaml_as_bool yielding a value for a scalar whose kind is Bool; the result is
    // dereferenced without a test.
    case ScalarKind::Bool: return config::yaml_bool(*config::yaml_as_bool(v));
    case ScalarKind::Int:
      if (auto i = config::yaml_as_int64(v)) return config::yaml_int(*i);
      return v.value;
    case ScalarKind::UInt:
      if (auto u = config::yaml_as_uint64(v)) return std::to_string(*u);
      return v.value;
    case ScalarKind::Float:
      if (auto d = config::yaml_as_double(v)) return config::yaml_float(*d);
      return v.value;
    case ScalarKind::String: {
      // A plain string and one tagged !!str are written without a tag. Any other tag is put in
      // front in its short form, so the value doesn't lose it.
      bool core = v.tag.empty() || config::short_tag(v.tag) == "!!str";
      return (core ? "" : tag) + config::yaml_string(v.value);
    }
  }
  return config::yaml_string(v.value);
}

// Appends a non-empty sequence or mapping in block style, each line starting at `indent`. The
// sequence [1, [2]] at indent 0 gives "- 1", then "-", then "  - 2". Callers deal with scalars and
// empty collections themselves, as those have no block form.
void render_block(const YamlNode& v, size_t indent, std::string& out) {
  std::string pad(indent, ' ');
  if (v.is_sequence()) {
    for (const auto& item : v.items) {
      out += pad + "-";
      if ((item.is_sequence() && !item.items.empty()) || (item.is_mapping() && !item.entries.empty())) {
        out += "\n";
        render_block(item, indent + 2, out);
      } else {
        // Empty collections are spelt out as "[]" or "{}", because a bare "-" would read back as
        // null.
        out += " " + (item.is_scalar() ? render_scalar(item) : (item.is_sequence() ? "[]" : "{}")) + "\n";
      }
    }
    return;
  }
  for (const auto& [k, item] : v.entries) {
    out += pad + (k.is_scalar() ? config::yaml_string(k.value) : "?") + ":";
    if ((item.is_sequence() && !item.items.empty()) || (item.is_mapping() && !item.entries.empty())) {
      out += "\n";
      render_block(item, indent + 2, out);
    } else {
      out += " " + (item.is_scalar() ? render_scalar(item) : (item.is_sequence() ? "[]" : "{}")) + "\n";
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- types

std::string_view parameter_type_word(ParameterType type) {
  // The words stored under `type` in project files are these same ones, so changing one would stop
  // existing files that use it from loading.
  switch (type) {
    case ParameterType::Str: return "str";
    case ParameterType::Int: return "int";
    case ParameterType::Float: return "float";
    case ParameterType::Bool: return "bool";
    case ParameterType::Secret: return "secret";
    case ParameterType::Vault: return "vault";
  }
  return "str";
}

std::optional<ParameterType> parameter_type_from_word(std::string_view word) {
  // Searches by parameter_type_word, which keeps reading and writing in step. A new type has to be
  // added to this list too, or its word would be refused when read.
  for (auto t : {ParameterType::Str, ParameterType::Int, ParameterType::Float, ParameterType::Bool,
                 ParameterType::Secret, ParameterType::Vault})
    if (parameter_type_word(t) == word) return t;
  return std::nullopt;
}

// ---------------------------------------------------------------- errors

ProjectError ProjectError::with_source(Kind kind, std::string source) {
  ProjectError e;
  e.kind = kind;
  e.source = std::move(source);
  return e;
}

ProjectError ProjectError::invalid_value(std::string debug_text, ParameterType type) {
  ProjectError e;
  // `text` and `type` are the fields that message() and debug() read for this kind; the source
  // stays empty.
  e.kind = Kind::InvalidParameterValue;
  e.text = std::move(debug_text);
  e.type = type;
  return e;
}

std::string ProjectError::message() const {
  // Gives only the top line. The kinds that carry a source don't repeat it here, as to_error
  // attaches it as the cause.
  switch (kind) {
    case Kind::ProjectFileNotFound: return "no corvane_project.yaml found in " + path.string();
    case Kind::ProjectFileAmbiguous:
      return "both corvane_project.yml and .yaml found in " + path.string() + "; remove one to avoid ambiguity";
    case Kind::Io: return "failed to read project file";
    case Kind::Parse: return "failed to parse project file";
    case Kind::Zip: return "failed to create archive";
    case Kind::Encryption: return "encryption failed";
    case Kind::Glob: return "invalid glob pattern";
    case Kind::Ignore: return "failed to resolve include paths";
    case Kind::GlobPatternNotAllowed: return "glob pattern not allowed: " + text;
    case Kind::Symlink: return "symlink not allowed: " + path.string() + " points to " + target.string();
    case Kind::Prefix: return "failed to extract relative path";
    case Kind::InvalidParameterValue:
      return "invalid value " + quote_debug(text) + " of type " + std::string(parameter_type_word(type));
  }
  return "failed to read project file";
}

std::string_view ProjectError::kind_name() const {
  switch (kind) {
    case Kind::ProjectFileNotFound: return "ProjectFileNotFound";
    case Kind::ProjectFileAmbiguous: return "ProjectFileAmbiguous";
    case Kind::Io: return "Io";
    case Kind::Parse: return "Parse";
    case Kind::Zip: return "Zip";
    case Kind::Encryption: return "Encryption";
    case Kind::Glob: return "Glob";
    case Kind::Ignore: return "Ignore";
    case Kind::GlobPatternNotAllowed: return "GlobPatternNotAllowed";
    case Kind::Symlink: return "Symlink";
    case Kind::Prefix: return "Prefix";
    case Kind::InvalidParameterValue: return "InvalidParameterValue";
  }
  return "Io";
}

std::string ProjectError::debug() const {
  std::string fields;
  // Each kind shows the fields that it fills in; those without a case of their own show the
  // source.
  switch (kind) {
    case Kind::ProjectFileNotFound:
    case Kind::ProjectFileAmbiguous: fields = quote_debug(path.string()); break;
    case Kind::GlobPatternNotAllowed: fields = quote_debug(text); break;
    case Kind::Symlink: fields = quote_debug(path.string()) + ", " + quote_debug(target.string()); break;
    case Kind::InvalidParameterValue:
      // The type appears with a capital first letter, so "int" is shown as Int.
      fields = quote_debug(text) + ", " + std::string(1, static_cast<char>(std::toupper(parameter_type_word(type)[0]))) +
               std::string(parameter_type_word(type).substr(1));
      break;
    default: fields = quote_debug(source); break;
  }
  return std::string(kind_name()) + "(" + fields + ")";
}

Error ProjectError::to_error() const {
  // An empty source means there is no cause to chain, as with a project file that wasn't found; an
  // empty inner error would add nothing.
  Error e = source.empty() ? Error(message()) : Error(message(), Error(source));
  e.with_code(kProjectErrorCode);
  return e;
}

// ---------------------------------------------------------------- reading

Result<ProjectFile, ProjectError> parse_project_file(std::string_view text) {
  // Works on text alone and leaves the result's `path` unset; load_project_file fills it in. A
  // result used for editing on disk needs that path.
  auto doc = config::parse_yaml(text);
  if (!doc) return unexpected(ProjectError::with_source(ProjectError::Kind::Parse, doc.error().message()));
  const YamlNode& root = *doc;
  // An empty document is treated as a mapping without `project`, so the user learns which field to
  // add.
  if (root.is_empty_value())
    return unexpected(ProjectError::with_source(ProjectError::Kind::Parse, "missing field `project`"));
  if (!root.is_mapping()) return unexpected(invalid_type(root, "struct ProjectFile"));
  ProjectFile file;
  bool has_project = false;
  CRV_TRY(for_fields(root, {"project", "parameters", "include_paths"},
                     [&](const std::string& key, const YamlNode& v) -> Result<void, ProjectError> {
                       if (key == "project") {
                         CRV_ASSIGN_OR_RETURN(file.project, read_project_info(v));
                         has_project = true;
                       } else if (key == "parameters") {
                         // A bare `parameters:` counts as no parameters, the same as leaving the
                         // key out.
                         if (v.is_empty_value()) return {};
                         if (!v.is_mapping()) return unexpected(invalid_type(v, "a map"));
                         for (const auto& [name, entry] : v.entries) {
                           if (!name.is_scalar()) return unexpected(invalid_type(name, "a string"));
                           // Names go by their text, so the keys 1 and "1" stand for the same
                           // parameter.
                           CRV_ASSIGN_OR_RETURN(ParameterDefault p, read_parameter(entry));
                           file.parameters[name.value] = std::move(p);  // the later entry wins
                         }
                       } else {
                         if (v.is_empty_value()) return {};
                         if (!v.is_sequence()) return unexpected(invalid_type(v, "a sequence"));
                         for (const auto& item : v.items) {
                           if (!item.is_scalar()) return unexpected(invalid_type(item, "a string"));
                           file.include_paths.push_back(item.value);
                         }
                       }
                       return {};
                     }));
  // Tested after the walk because the fields may come in any order.
  if (!has_project) return unexpected(parse_error("missing field `project`", root));
  return file;
}

Result<ProjectFile, ProjectError> load_project_file(const fs::path& project_dir) {
  auto io_error = [](const std::error_code& ec) {
    return ProjectError::with_source(ProjectError::Kind::Io, config::io_error_text(ec));
  };
  // Asks about the directory first, so a missing or unreachable one is reported as an Io error and
  // not as a directory that lacks a project file.
  std::error_code ec;
  (void)fs::status(project_dir, ec);
  if (ec) return unexpected(io_error(ec));
  // A candidate whose status can't be read counts as absent. Links are followed, so a dangling one
  // is absent too.
  auto exists = [](const fs::path& p) {
    std::error_code e;
    return fs::exists(fs::status(p, e)) && !e;
  };
  fs::path yml = project_dir / "corvane_project.yml";
  fs::path yaml = project_dir / "corvane_project.yaml";
  bool has_yml = exists(yml), has_yaml = exists(yaml);
  ProjectError e;
  e.path = project_dir;
  // With both spellings present neither is preferred; otherwise edits could go to a file other
  // than the one the user has in mind.
  if (has_yml && has_yaml) {
    e.kind = ProjectError::Kind::ProjectFileAmbiguous;
    return unexpected(std::move(e));
  }
  if (!has_yml && !has_yaml) {
    e.kind = ProjectError::Kind::ProjectFileNotFound;
    return unexpected(std::move(e));
  }
  // Exactly one of the two exists by now. Resolving links here means that later edits go to the
  // real file and leave a link to it in place.
  fs::path resolved = fs::canonical(has_yaml ? yaml : yml, ec);
  if (ec) return unexpected(io_error(ec));
  auto text = config::read_file(resolved);
  if (!text) return unexpected(io_error(text.error()));
  // Checked before parsing and reported as Io, because the fault lies in the bytes and has no YAML
  // position.
  if (!config::is_valid_utf8(*text))
    return unexpected(ProjectError::with_source(ProjectError::Kind::Io, "stream did not contain valid UTF-8"));
  CRV_ASSIGN_OR_RETURN(ProjectFile file, parse_project_file(*text));
  file.path = std::move(resolved);
  return file;
}

// ---------------------------------------------------------------- writing

std::string render_yaml_value(const YamlNode& value) {
  // All forms returned here end in a newline, which serialize_project_file counts on when it
  // removes the last character.
  if (value.is_scalar()) return render_scalar(value) + "\n";
  if (value.is_sequence() && value.items.empty()) return "[]\n";
  if (value.is_mapping() && value.entries.empty()) return "{}\n";
  std::string out;
  render_block(value, 0, out);
  return out;
}

// Builds the whole text from the ProjectFile, so comments and unknown keys of a file it was read
// from don't appear. Absent optional fields are left out, while `type` and `required` are written
// for each parameter even when they hold their initial values.
std::string serialize_project_file(const ProjectFile& file) {
  using config::yaml_string;
  std::string out = "project:\n  id: " + yaml_string(file.project.id.to_string()) + "\n";
  if (file.project.name) out += "  name: " + yaml_string(*file.project.name) + "\n";
  if (file.project.description) out += "  description: " + yaml_string(*file.project.description) + "\n";
  if (!file.parameters.empty()) {
    out += "parameters:\n";
    for (const auto& [name, p] : file.parameters) {
      out += "  " + yaml_string(name) + ":\n";
      out += "    type: " + std::string(parameter_type_word(p.type)) + "\n";
      out += "    required: " + config::yaml_bool(p.required) + "\n";
      if (p.default_value) {
        const YamlNode& v = *p.default_value;
        if (v.is_scalar() || (v.is_sequence() && v.items.empty()) || (v.is_mapping() && v.entries.empty())) {
          std::string text = render_yaml_value(v);
          // Drops the newline so that the value fits on the `default:` line: "3\n" becomes "
          // default: 3" with one newline added back.
          text.pop_back();
          out += "    default: " + text + "\n";
        } else {
          out += "    default:\n";
          // `default:` stands at 4 spaces, so its block goes 2 deeper, at 6.
          render_block(v, 6, out);
        }
      }
      if (p.description) out += "    description: " + yaml_string(*p.description) + "\n";
      if (p.key) out += "    key: " + yaml_string(*p.key) + "\n";
    }
  }
  if (!file.include_paths.empty()) {
    out += "include_paths:\n";
    for (const auto& inc : file.include_paths) out += "  - " + yaml_string(inc) + "\n";
  }
  return out;
}

// ---------------------------------------------------------------- debug forms

std::string yaml_debug(const YamlNode& v) {
  if (!v.tag.empty()) {
    std::string tag = config::short_tag(v.tag);
    bool core = tag == "!!str" || tag == "!!int" || tag == "!!float" || tag == "!!bool" || tag == "!!null";
    if (!core) {
      // The copy loses its tag before the recursive call; with the tag still on it, the call would
      // wrap the same value again without end.
      YamlNode inner = v;
      inner.tag.clear();
      return "TaggedValue { tag: " + tag + ", value: " + yaml_debug(inner) + " }";
    }
  }
  if (v.is_sequence()) {
    std::string out = "Sequence [";
    // A separator goes before each item but the first, so two numbers give "Sequence [Number(1),
    // Number(2)]".
    for (size_t i = 0; i < v.items.size(); ++i) out += (i ? ", " : "") + yaml_debug(v.items[i]);
    return out + "]";
  }
  if (v.is_mapping()) {
    std::string out = "Mapping {";
    for (size_t i = 0; i < v.entries.size(); ++i)
      out += (i ? ", " : "") + yaml_debug(v.entries[i].key) + ": " + yaml_debug(v.entries[i].value);
    return out + "}";
  }
  switch (v.scalar_kind()) {
    case ScalarKind::Null: return "Null";
    case ScalarKind::Bool: return std::string("Bool(") + (*config::yaml_as_bool(v) ? "true" : "false") + ")";
    case ScalarKind::Int:
    case ScalarKind::UInt:
    // Prints the number as it was spelt in the source, unlike render_scalar, which writes the
    // converted value; 1.50 stays "Number(1.50)".
    case ScalarKind::Float: return "Number(" + v.value + ")";
    case ScalarKind::String: return "String(" + quote_debug(v.value) + ")";
  }
  return "Null";
}

}  // namespace corvane::project
