// What a progress line shows while files move (a download, a copy, a sync):
// counters that the work bumps from any thread, and the line the status
// line's thread draws from them.
//
//   TransferProgress progress(total_bytes, files);   // files 0: one file
//   StatusLine line([&] { return progress.Render(line.Width()); }, StatusLine::OnStderr());
//   progress.Started("docs/a.txt", size);  // this thread's file in flight
//   progress.Hashed(n);                 // bytes of it hashed, as they go
//   progress.Moved(n);                  // bytes over the network, as they go
//   progress.FileDone(size);            // a file of a run of many is done
//
// The line names the file in flight with the most bytes left to move (of
// those whose size was given; else the latest begun). The rate is measured
// over the last three seconds, so a transfer that stalls shows 0 B/s within
// that time. While files are only being hashed (no transfer running, none
// in the last three seconds) the line says "hashing" instead of a rate, and
// counts the bytes hashed so far of the files being hashed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ork {

class TransferProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRateWindow{3};

  /// `total_bytes`: the bytes the work amounts to (0: unknown). `files`:
  /// how many files a run of many handles (their count is then shown); 0
  /// for one file, whose line shows a percentage and the time left.
  TransferProgress(int64_t total_bytes, size_t files, Clock::time_point start = Clock::now());
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // ---- From any thread ----
  /// Work on the file `name` of `size` bytes (-1: not known) began on this
  /// thread; it is in flight until this thread's FileDone.
  void Started(std::string_view name, int64_t size = -1);
  /// `n` more bytes of the file this thread hashes were hashed.
  void Hashed(int64_t n);
  /// `n` bytes went over the network (negative: an attempt's bytes taken back).
  void Moved(int64_t n);
  /// `n` bytes count as done without moving (already there; negative: no longer).
  void Skipped(int64_t n);
  /// One file of a run of many is done: of its `size`, what this thread did
  /// not move since its previous FileDone counts as done now (an unchanged
  /// file is done once hashed).
  void FileDone(int64_t size);
  /// A file is being hashed on this thread, between the two calls.
  void HashBegan();
  void HashEnded();
  /// A transfer is running, between the two calls (even if stalled).
  void TransferBegan() { ++transferring_; }
  void TransferEnded() { --transferring_; }

  // ---- From the status line's thread (one at a time) ----
  /// The line at `now`, fitted to `width` columns: the file's name is
  /// escaped and shortened from its start ("...") to what is left.
  std::string Render(int width, Clock::time_point now = Clock::now());

  int64_t done() const { return done_.load(); }

 private:
  struct Sample {
    Clock::time_point at;
    int64_t moved;
    int64_t hashes;  // hashes begun so far
  };

  // One thread's work for this progress: the file it has in flight.
  struct Slot {
    std::thread::id thread;          // whose it is; set once
    std::string name;                // guarded by mu_
    int64_t size = -1;               // guarded by mu_; -1: not known
    uint64_t begun = 0;              // guarded by mu_; order of Started, 0: none in flight
    std::atomic<int64_t> moved{0};   // since this thread's last FileDone
    std::atomic<int64_t> hashed{0};  // of the hash running now
    std::atomic<bool> hashing{false};
  };

  const uint64_t id_;  // tells this progress from an earlier one at the same address
  const int64_t total_;
  const size_t files_;
  std::atomic<int64_t> done_{0};   // bytes done, moved or not
  std::atomic<int64_t> moved_{0};  // bytes over the network
  std::atomic<size_t> files_done_{0};
  std::atomic<int> hashing_{0};
  std::atomic<int64_t> hashes_{0};
  std::atomic<int> transferring_{0};
  std::mutex mu_;
  std::deque<std::unique_ptr<Slot>> slots_;  // guarded by mu_; one per thread that worked
  uint64_t begun_ = 0;                       // guarded by mu_
  std::string latest_;                       // guarded by mu_; the name begun last
  std::deque<Sample> samples_;               // the rate window; the render thread's own
  // The calling thread's slot, made on its first call.
  Slot& ThreadSlot();
  // The name to show and the bytes being hashed, read under mu_.
  std::string NameInFlight(int64_t* hashed);
};

/// A scope during which `progress` (when not null) counts one hash or one
/// transfer as running.
class ProgressPhase {
 public:
  enum Kind { kHash, kTransfer };
  ProgressPhase(TransferProgress* progress, Kind kind);
  ~ProgressPhase();
  ProgressPhase(const ProgressPhase&) = delete;
  ProgressPhase& operator=(const ProgressPhase&) = delete;

 private:
  TransferProgress* progress_;
  Kind kind_;
};

/// "3.2s" under a minute, else "m:ss" / "h:mm:ss": how long a run took.
std::string FormatElapsed(std::chrono::duration<double> elapsed);

}  // namespace ork
