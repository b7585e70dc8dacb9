/*
 * Passes log events to one process-wide subscriber. emit() takes a shared reference to it under
 * the registry's lock, lets go of the lock, then asks whether the event is wanted and writes it
 * with a copy of the calling thread's open spans. Those spans are thread-local and need no lock.
 */
#include "common/log.h"

#include <mutex>

namespace corvane::log {
namespace {

// Never destroyed: threads that outlive main() (a runtime's workers) may
// still log while the process's static objects are being torn down.
struct Registry {
  std::mutex mu;
  std::shared_ptr<Subscriber> subscriber;  // guarded by mu
};
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

thread_local std::vector<SpanInfo> t_spans;

// The returned copy keeps the subscriber alive while the caller uses it, even if another thread
// replaces it meanwhile; a replaced one may therefore still receive an event.
std::shared_ptr<Subscriber> current() {
  std::lock_guard lock(registry().mu);
  return registry().subscriber;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "info";
}

std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(registry().mu);
  // The parameter now holds the old subscriber, which goes back to the caller instead of being
  // released under the lock.
  std::swap(registry().subscriber, subscriber);
  return subscriber;
}

bool install_subscriber_if_none(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(registry().mu);
  if (registry().subscriber) return false;
  registry().subscriber = std::move(subscriber);
  return true;
}

bool enabled(Level level, std::string_view target) {
  auto s = current();
  return s && s->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  auto s = current();
  if (!s || !s->enabled(level, target)) return;
  s->write(Event{level, std::string(target), std::move(message), std::move(fields), t_spans});
}

Span::Span(std::string name, std::vector<Field> fields) {
  t_spans.push_back(SpanInfo{std::move(name), std::move(fields)});
}

// Pops from the stack of the thread it runs on, so a guard must end on the thread that created it.
Span::~Span() { t_spans.pop_back(); }

void CapturingSubscriber::write(const Event& event) {
  std::lock_guard lock(mu_);
  events_.push_back(event);
}

std::vector<Event> CapturingSubscriber::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void CapturingSubscriber::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

ScopedCapture::ScopedCapture() : capture_(std::make_shared<CapturingSubscriber>()) {
  previous_ = set_subscriber(capture_);
}

ScopedCapture::~ScopedCapture() { set_subscriber(previous_); }

}  // namespace corvane::log
