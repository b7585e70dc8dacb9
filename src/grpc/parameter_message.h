// A typed run-parameter value as the job service receives it.
#pragma once

#include <string>

#include "grpc/messages.h"
#include "project/parameter.h"

namespace corvane::commander {

/// The `Parameter` of a run request: the name and the value in the variant
/// of its kind (a secret with its ciphertext and key text).
pb::Parameter parameter_message(const std::string& name, const project::ParameterValue& value);

}  // namespace corvane::commander
