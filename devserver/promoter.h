// Runs promotions in the background: each "InProgress" promotion waits the
// configured delay, then copies the source release's entry versions into the
// target bucket as a new release ("Complete") or records why it could not
// ("Failed"). Promotions left in progress by a stopped server resume.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "store.h"

namespace ork::devserver {

class Promoter {
 public:
  Promoter(Store& store, int delay_ms) : store_(store), delay_ms_(delay_ms) {}
  ~Promoter() { Stop(); }
  Promoter(const Promoter&) = delete;
  Promoter& operator=(const Promoter&) = delete;

  void Start();
  /// Ends the worker; promotions not yet run stay "InProgress" for the next start.
  void Stop();
  /// Tells the worker that a promotion was queued.
  void Wake();

 private:
  void Loop();
  /// Waits up to `ms`; false when stopping.
  bool Sleep(int ms);
  void Run(const std::string& id);

  Store& store_;
  int delay_ms_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool pending_ = true;
  std::thread thread_;
};

}  // namespace ork::devserver
