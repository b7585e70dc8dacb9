// Typed run-parameter values: from a project file's defaults, from the
// command line, and back into the project file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/yaml_edit.h"
#include "project/project.h"

namespace corvane::project {

/// One typed value. A secret holds only its ciphertext and the organisation's
/// key text; its display text is always the mask.
struct ParameterValue {
  ParameterType kind = ParameterType::Str;
  /// Str and Vault: the text; Secret: the Base64 ciphertext.
  std::string text;
  int64_t int_value = 0;
  double float_value = 0;
  bool bool_value = false;
  /// Secret: the organisation's default parameter secret key text.
  std::string key;

  static ParameterValue str(std::string text);
  static ParameterValue integer(int64_t value);
  static ParameterValue floating(double value);
  static ParameterValue boolean(bool value);
  static ParameterValue secret(std::string key, std::string ciphertext);
  static ParameterValue vault(std::string reference);

  /// What users see; "***********" for a secret, whatever it holds.
  std::string display() const;
};

inline constexpr std::string_view kSecretMask = "***********";

/// The shortest decimal text that reads back as `value`, never in exponent form.
std::string float_display(double value);

/// The parameter's default as a typed value; none without a default;
/// `InvalidParameterValue` when the default does not fit the declared type.
Result<std::optional<ParameterValue>, ProjectError> parameter_value_from_yaml(const ParameterDefault& parameter);

/// Stores `value` as the parameter's default (and key, for a secret); a value
/// of another type fails and leaves the parameter as it was.
Result<void, ProjectError> set_default_value(ParameterDefault& parameter, const ParameterValue& value);

/// Parses a value typed by a user for a non-secret type.
Result<ParameterValue> parse_parameter(ParameterType type, std::string_view text);

/// The project-file edit of the parameter command: without an entry, removes
/// `name` under "parameters"; with one, writes its type, default, key,
/// description and required flag in place, keeping other keys as they are.
Status write_parameter_entry(config::YamlDocument& doc, const std::string& name,
                             const std::optional<ParameterDefault>& entry);

}  // namespace corvane::project
