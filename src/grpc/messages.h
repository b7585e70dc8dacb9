// The commander's protobuf messages, generated at build time from
// proto/crvn_proto/commander/service/v2/commander.proto. Front ends build
// requests and read replies with these types; `pb` is the short name.
#pragma once

#include "crvn_proto/commander/service/v2/commander.pb.h"

namespace corvane::commander {
namespace pb = ::crvn_proto::commander::service::v2;
}  // namespace corvane::commander
