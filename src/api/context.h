// Context: cancellation and an optional deadline for a call. Copies share one
// state; a child made by WithCancel/WithDeadline also ends when its parent does.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "util/error.h"

namespace ork::api {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  /// A context that is never cancelled and has no deadline.
  static Context Background();

  /// A child that can be cancelled with Cancel().
  Context WithCancel() const;
  /// A child that ends at `deadline` (or earlier with its parent / Cancel()).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const {
    return WithDeadline(Clock::now() + timeout);
  }

  /// Cancels this context and its children. Safe from any thread.
  void Cancel() const;
  /// True once cancelled or past the deadline.
  bool Done() const;
  /// "context canceled", "context deadline exceeded", or no error.
  ork::Error Err() const;
  /// The earliest deadline along the chain, if any.
  std::optional<Clock::time_point> Deadline() const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

/// The errors Context::Err() returns; test with err.As<ContextError>().
class ContextError : public ErrorValue {
 public:
  explicit ContextError(bool deadline) : deadline_(deadline) {}
  std::string Error() const override {
    return deadline_ ? "context deadline exceeded" : "context canceled";
  }
  bool DeadlineExceeded() const { return deadline_; }

 private:
  bool deadline_;
};

}  // namespace ork::api
