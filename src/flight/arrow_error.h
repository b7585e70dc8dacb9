// The program's Error for a failed Arrow call, shared by everything that
// reads or writes Arrow data (results, Flight, the peer transfer).
#pragma once

#include <arrow/status.h>

#include "common/error.h"
#include "common/error_codes.h"

namespace corvane::flight {

/// How much of Arrow's own text the error keeps.
enum class ArrowText {
  Full,     ///< status code and message, as Arrow prints it ("Invalid: ...")
  Message,  ///< the message alone
};

/// The Error of a failed Arrow call, with code "arrow".
inline Error arrow_error(const arrow::Status& status, ArrowText text = ArrowText::Full) {
  return Error(text == ArrowText::Full ? status.ToString() : status.message()).with_code(kArrowErrorCode);
}

}  // namespace corvane::flight
