// Work on a thread of its own while the caller does something else:
//
//   Background<Result<Listing>> listing([&](const std::atomic<bool>& stop) {
//     return FetchListing(stop);   // should give up soon once `stop` is set
//   });
//   ... walk the local tree meanwhile ...
//   auto got = listing.Get();
//
// Leaving the scope without Get() (an early return) sets `stop` and joins
// the thread, so the work never outlives what it uses.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace ork {

template <class T>
class Background {
 public:
  explicit Background(std::function<T(const std::atomic<bool>& stop)> work)
      : work_(std::move(work)), thread_([this] { result_.emplace(work_(stop_)); }) {}
  ~Background() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  /// Waits for the work and hands over its result (once).
  T Get() {
    if (thread_.joinable()) thread_.join();
    return std::move(*result_);
  }

 private:
  std::function<T(const std::atomic<bool>&)> work_;
  std::atomic<bool> stop_{false};
  std::optional<T> result_;
  std::thread thread_;  ///< last: it starts once the members it uses exist
};

}  // namespace ork
