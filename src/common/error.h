// Error: what the user is told when something fails, with the chain of
// causes that led to it ("Failed to load config file" caused by "No such file
// or directory"). Module-specific error types convert into it when they leave
// their module; front ends print or raise it once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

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
  /// (for example "api", "config", "timeout"); not shown to the user.
  const std::string& code() const { return code_; }
  Error& with_code(std::string code) { code_ = std::move(code); return *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::string code_;
};

}  // namespace corvane
