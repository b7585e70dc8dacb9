// Who the caller is, their organisation and the runner machines, as the
// client's `info` method hands them to Python.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::python {

struct OrganizationInfo {
  std::string id;
  std::string name;
  std::string slug;
  std::optional<std::string> default_parameter_secret_key;
  std::optional<std::string> default_parameter_secret_public_key;
};

struct UserInfo {
  std::string id;
  std::string username;
  std::string first_name;
  std::string last_name;
};

/// Of a runner only its host name is kept; its public key is the runner
/// transport's business.
struct RunnerNodeInfo {
  std::string hostname;
};

struct InfoState {
  std::string client_version;
  std::optional<OrganizationInfo> organization;
  std::optional<UserInfo> user;
  std::vector<RunnerNodeInfo> runners;
};

/// The first name, one blank and the last name, neither trimmed.
std::string full_name(const UserInfo& user);

}  // namespace corvane::python
