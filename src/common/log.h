// Structured log events.
//
// The core emits events (a level, a target, a message and named fields); which
// of them are shown, and where, is decided by the one subscriber that the front
// end installs: the program's console writer or the Python module's bridge to
// `logging`. Without a subscriber nothing is written.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

/// The lower-case name of a level ("info", "warn", ...).
std::string_view level_name(Level level);

struct Field {
  std::string name;
  std::string value;
};

/// A named stretch of work that events happen inside ("job{id=42}").
struct SpanInfo {
  std::string name;
  std::vector<Field> fields;
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  /// The spans the event happened in on its thread, outermost first.
  std::vector<SpanInfo> spans = {};
};

/// Receives every event whose level and target it accepts.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

/// Installs `subscriber` for the whole process (nullptr removes it) and returns
/// the one it replaces.
std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber);

/// Installs `subscriber` only when none is installed; returns whether it did.
bool install_subscriber_if_none(std::shared_ptr<Subscriber> subscriber);

/// Whether an event of this level and target would be written; lets callers
/// skip building expensive messages.
bool enabled(Level level, std::string_view target);

/// The target of events from the client core.
inline constexpr std::string_view kCoreTarget = "corvane";

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

inline void trace(std::string message, std::vector<Field> fields = {}) {
  emit(Level::Trace, kCoreTarget, std::move(message), std::move(fields));
}
inline void debug(std::string message, std::vector<Field> fields = {}) {
  emit(Level::Debug, kCoreTarget, std::move(message), std::move(fields));
}
inline void info(std::string message, std::vector<Field> fields = {}) {
  emit(Level::Info, kCoreTarget, std::move(message), std::move(fields));
}
inline void warn(std::string message, std::vector<Field> fields = {}) {
  emit(Level::Warn, kCoreTarget, std::move(message), std::move(fields));
}
inline void error(std::string message, std::vector<Field> fields = {}) {
  emit(Level::Error, kCoreTarget, std::move(message), std::move(fields));
}

/// Enters a span on the current thread for the guard's lifetime; events
/// emitted meanwhile on this thread carry it. Guards must end in reverse order.
class Span {
 public:
  explicit Span(std::string name, std::vector<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

/// Keeps every event in memory; for tests. Installs itself on construction and
/// restores the previous subscriber on destruction.
class CapturingSubscriber : public Subscriber, public std::enable_shared_from_this<CapturingSubscriber> {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void write(const Event& event) override;
  std::vector<Event> events() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

/// Installs a fresh CapturingSubscriber for the lifetime of the guard.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  std::vector<Event> events() const { return capture_->events(); }
  CapturingSubscriber& capture() { return *capture_; }

 private:
  std::shared_ptr<CapturingSubscriber> capture_;
  std::shared_ptr<Subscriber> previous_;
};

}  // namespace corvane::log
