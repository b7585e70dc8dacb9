// The two ways a failed call's status becomes an error.
#include "grpc/status.h"

#include <gtest/gtest.h>

#include "common/error_codes.h"

namespace corvane::rpc {
namespace {

TEST(RpcStatusErrors, EachWordingKeepsItsTextAndCode) {
  struct Case {
    RpcStatus status;
    std::string labelled;
    std::string brief;
  };
  const Case cases[] = {
      {{StatusCode::Internal, "Missing response message."},
       "status: Internal, message: \"Missing response message.\"",
       "Internal: Missing response message."},
      {{StatusCode::Unavailable, ""}, "status: Unavailable, message: \"\"", "Unavailable: "},
      // A code outside the table shows as its number in both.
      {{static_cast<StatusCode>(42), "odd"}, "status: 42, message: \"odd\"", "42: odd"},
  };
  for (const auto& c : cases) {
    Error labelled = labelled_status_error(c.status, kFlightErrorCode);
    EXPECT_EQ(labelled.full_text(), c.labelled);
    EXPECT_EQ(labelled.code(), kFlightErrorCode);
    EXPECT_EQ(labelled_status_error(c.status, kGrpcErrorCode).code(), kGrpcErrorCode);

    Error brief = short_status_error(c.status);
    EXPECT_EQ(brief.full_text(), c.brief);
    EXPECT_EQ(brief.code(), kGrpcErrorCode);
  }
}

}  // namespace
}  // namespace corvane::rpc
