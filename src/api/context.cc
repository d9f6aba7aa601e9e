/*
 * Each context is a node that owns its parent, so cancelling sets one flag and descendants
 * discover it by walking up the chain whenever they are asked.
 */
#include "api/context.h"

#include <atomic>

namespace ork::api {

struct Context::State {
  std::shared_ptr<State> parent;
  std::atomic<bool> cancelled{false};
  std::optional<Clock::time_point> deadline;
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  return Context(s);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = deadline;
  return Context(s);
}

void Context::Cancel() const {
  // The state is null only after a move; cancelling then does nothing.
  if (state_) state_->cancelled = true;
}

bool Context::Done() const { return static_cast<bool>(Err()); }

ork::Error Context::Err() const {
  auto now = Clock::now();
  for (const State* s = state_.get(); s; s = s->parent.get()) {
    // The nearest ended node decides the error, and within a node cancellation wins over a passed
    // deadline.
    if (s->cancelled) return ork::Error::Make<ContextError>(false);
    if (s->deadline && now >= *s->deadline) return ork::Error::Make<ContextError>(true);
  }
  return {};
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (const State* s = state_.get(); s; s = s->parent.get()) {
    // A child's deadline may be later than its parent's: 5 s here and 2 s above yields 2 s.
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

}  // namespace ork::api
