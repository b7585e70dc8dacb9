// The run parameters of a pipeline run: values given from Python merged with
// the defaults the project file declares, secret values encrypted for the
// organisation.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "grpc/commander.h"
#include "grpc/messages.h"
#include "project/project.h"
#include "python/exceptions/raise_error.h"

namespace corvane::python {

/// One parameter value as Python passed it: a bool, an integer within 64
/// bits, a float or a text (in that order of preference).
using RawParameterValue = std::variant<bool, int64_t, double, std::string>;

/// Parameter name to value; an empty value means "not given" (None).
using RawParameters = std::map<std::string, std::optional<RawParameterValue>>;

/// The `Parameter` messages of a run, in ascending name order: every declared
/// parameter with its given value (a secret one encrypted with the
/// organisation's public key, fetched once and only when a secret value is
/// given), else its default; parameters with neither are left out unless
/// required. Errors: ValueError for an undeclared name ("unknown parameter:
/// "), a secret given a non-text value and a required parameter without value
/// ("missing required parameter: "); CorvaneJobError for a default that does
/// not fit its type, a key that cannot be fetched or parsed and a failed
/// encryption. Needs no interpreter lock.
asio::awaitable<Result<std::vector<commander::pb::Parameter>, PendingError>> encrypt_secret_parameters(
    commander::CommanderClient client, const project::ProjectFile& project, RawParameters given);

}  // namespace corvane::python
