#include "python/runtime.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "python/panic.h"

namespace corvane::python {
namespace {

// The id of the process that made the first fork check; 0 until then.
std::atomic<uint32_t> g_runtime_creator_pid{0};

// True on the runtime's worker threads and on a thread while it waits in
// block_on_runtime.
thread_local bool t_driving_runtime = false;

struct Runtime {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
};

Runtime* create_runtime() {
  auto* runtime = new Runtime;  // never deleted: workers run until the process ends
  unsigned workers = std::thread::hardware_concurrency();
  if (workers == 0) workers = 1;
  // Workers start with every signal blocked, so that Python's handlers run
  // on the threads that expect them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    for (unsigned i = 0; i < workers; ++i) {
      std::thread([runtime] {
        t_driving_runtime = true;
        runtime->context.run();
      }).detach();
    }
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw Panic("Failed to create a asio runtime.");
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return runtime;
}

}  // namespace

asio::io_context& module_runtime() {
  static Runtime* runtime = create_runtime();  // a once-lock; later calls only read
  return runtime->context;
}

void check_fork() {
  const auto current = static_cast<uint32_t>(::getpid());
  uint32_t creator = 0;
  if (g_runtime_creator_pid.compare_exchange_strong(creator, current) || creator == current) return;
  throw Panic("Forked process detected - current PID is " + std::to_string(current) +
              " but the asio runtime was created by " + std::to_string(creator) +
              ". The asio runtime does not support forked processes: its worker threads are not copied into "
              "the child (see asio's io_context::notify_fork). If you are seeing this message while using "
              "Python multithreading make sure to use the `spawn` or `forkserver` mode.");
}

namespace internal {

RuntimeEntry::RuntimeEntry() {
  if (t_driving_runtime) {
    throw Panic(
        "Cannot start a runtime from within a runtime. This happens because a function (like `block_on`) "
        "attempted to block the current thread while the thread is being used to drive asynchronous tasks.");
  }
  t_driving_runtime = true;
}

RuntimeEntry::~RuntimeEntry() { t_driving_runtime = false; }

void operation_failed(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Panic&) {
    throw;
  } catch (const std::exception& ex) {
    throw Panic(ex.what());
  } catch (...) {
    throw Panic("unknown failure in an asynchronous operation");
  }
}

}  // namespace internal
}  // namespace corvane::python
