// Error: what the user is told when something fails, with the chain of
// causes that led to it ("Failed to load config file" caused by "No such file
// or directory"). Module-specific error types convert into it when they leave
// their module; front ends print or raise it once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// Typed facts that ride along with an error for front ends that need more
/// than its text (the Python module maps an API error's kind to an exception
/// class). Derive from it; read it back with `Error::detail<T>()`.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  /// The display text of this level only, without its causes.
  const std::string& message() const { return message_; }
  /// The error this one was caused by, if any.
  const Error* cause() const { return cause_.get(); }

  /// Wraps this error as the cause of a new one carrying `context`.
  Error context(std::string context) const& { return Error(std::move(context), *this); }
  Error context(std::string context) && { return Error(std::move(context), std::move(*this)); }

  /// Every level's text, outermost first.
  std::vector<std::string> chain() const;
  /// The levels joined by ": ", as one line.
  std::string full_text() const;

  /// An optional machine-readable tag that front ends may switch on
  /// (one of common/error_codes.h); not shown to the user.
  const std::string& code() const { return code_; }
  Error& with_code(std::string_view code) {
    code_ = code;
    return *this;
  }

  /// Attaches a typed detail to this level.
  Error& with_detail(std::shared_ptr<const ErrorDetail> detail) {
    detail_ = std::move(detail);
    return *this;
  }
  /// The first detail of type D along the chain, outermost first; nullptr if none.
  template <class D>
  const D* detail() const {
    for (const Error* e = this; e != nullptr; e = e->cause())
      if (auto* d = dynamic_cast<const D*>(e->detail_.get())) return d;
    return nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::string code_;
  std::shared_ptr<const ErrorDetail> detail_;
};

}  // namespace corvane
