// Runs the Python fake service (tests/fake_service) with its canned catalog
// as a child process, for tests that check the client against it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::testing {

class FakeServiceProcess {
 public:
  /// Starts `python3 -m fake_service` from the tests directory and reads the
  /// ports it prints; `ok()` is false when it could not be started.
  FakeServiceProcess();
  /// Terminates the child and waits for it.
  ~FakeServiceProcess();
  FakeServiceProcess(const FakeServiceProcess&) = delete;
  FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

  bool ok() const { return rest_port_.has_value(); }
  uint16_t rest_port() const { return *rest_port_; }
  /// What went wrong when `ok()` is false.
  const std::string& problem() const { return problem_; }

 private:
  pid_t pid_ = -1;
  std::optional<uint16_t> rest_port_;
  std::string problem_;
};

}  // namespace corvane::testing
