/*
 * Worker threads add to atomic counters and to a slot of their own, and Render turns these into
 * one line of text on demand. The mutex covers the list of slots and the names, sizes and start
 * order in them, while byte counts go through atomics so that frequent updates need no lock once a
 * thread has its slot. Render keeps a window of past samples without a lock, so its calls must not
 * overlap. ProgressPhase pairs the begin and end calls by scope.
 */
#include "util/transfer_progress.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "util/human_format.h"
#include "util/printf.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace ork {
namespace {

// Ids start at 1, which leaves 0 to mean "no progress yet" in ThreadSlot.
uint64_t NextId() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

}  // namespace

TransferProgress::Slot& TransferProgress::ThreadSlot() {
  thread_local uint64_t owner = 0;
  thread_local Slot* slot = nullptr;
  // The cached slot is matched by id, since a new progress may reuse the address of a destroyed
  // one. The slot itself is on the heap, so the cached pointer survives growth of slots_.
  if (owner != id_) {  // a thread that last worked for another progress
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mu_);
    auto mine = std::find_if(slots_.begin(), slots_.end(),
                             [&](const std::unique_ptr<Slot>& s) { return s->thread == me; });
    if (mine == slots_.end()) {
      slots_.push_back(std::make_unique<Slot>());
      slots_.back()->thread = me;
      mine = std::prev(slots_.end());
    }
    slot = mine->get();
    owner = id_;
  }
  return *slot;
}

TransferProgress::TransferProgress(int64_t total_bytes, size_t files, Clock::time_point start)
    : id_(NextId()), total_(total_bytes), files_(files) {
  // This zero sample gives the first Render a start to measure from, and samples_ is never empty
  // afterwards.
  samples_.push_back(Sample{start, 0, 0});
}

void TransferProgress::Started(std::string_view name, int64_t size) {
  Slot& slot = ThreadSlot();
  std::lock_guard<std::mutex> lock(mu_);
  slot.name.assign(name);
  slot.size = size;
  slot.begun = ++begun_;
  latest_.assign(name);
}

void TransferProgress::Hashed(int64_t n) { ThreadSlot().hashed += n; }

void TransferProgress::Moved(int64_t n) {
  ThreadSlot().moved += n;
  moved_ += n;
  done_ += n;
}

// Neither moved_ nor the slot changes here, so skipped bytes raise the share done but not the
// rate.
void TransferProgress::Skipped(int64_t n) { done_ += n; }

void TransferProgress::FileDone(int64_t size) {
  Slot& slot = ThreadSlot();
  // Moved has already counted this thread's part: with 600 of 1000 bytes moved, 400 are added
  // here. The exchange also resets the slot for the thread's next file.
  done_ += size - slot.moved.exchange(0);
  ++files_done_;
  std::lock_guard<std::mutex> lock(mu_);
  slot.begun = 0;
}

void TransferProgress::HashBegan() {
  Slot& slot = ThreadSlot();
  slot.hashed = 0;
  slot.hashing = true;
  ++hashing_;
  // Unlike hashing_, this count never goes down, so Render can tell that a hash began within the
  // window even if it has already ended.
  ++hashes_;
}

void TransferProgress::HashEnded() {
  Slot& slot = ThreadSlot();
  slot.hashing = false;
  slot.hashed = 0;
  --hashing_;
}

std::string TransferProgress::NameInFlight(int64_t* hashed) {
  std::lock_guard<std::mutex> lock(mu_);
  *hashed = 0;
  const Slot* pick = nullptr;
  int64_t pick_left = -1;
  for (const auto& slot : slots_) {
    if (slot->hashing) *hashed += slot->hashed.load();
    if (slot->begun == 0) continue;
    // An unknown size ranks as -1, below a known size with nothing left (0).
    const int64_t left = slot->size < 0 ? -1 : std::max<int64_t>(0, slot->size - slot->moved);
    // The most bytes left; among equals (or sizes not known) the latest begun.
    if (!pick || left > pick_left || (left == pick_left && slot->begun > pick->begun)) {
      pick = slot.get();
      pick_left = left;
    }
  }
  // With nothing in flight the line keeps the name begun last, which is empty before the first
  // Started.
  return pick ? pick->name : latest_;
}

std::string TransferProgress::Render(int width, Clock::time_point now) {
  const int64_t moved = moved_.load();
  const int64_t hashes = hashes_.load();
  // The rate window: the samples of the last few seconds, and now.
  while (samples_.size() > 1 && samples_.front().at < now - kRateWindow) samples_.pop_front();
  // One removal is enough, as each call adds only one sample.
  if (samples_.size() > 64) samples_.pop_front();  // draws come a few times a second
  const Sample& oldest = samples_.front();
  const double seconds = std::chrono::duration<double>(now - oldest.at).count();
  const int64_t window_moved = moved - oldest.moved;
  const double rate =
      seconds > 0 && window_moved > 0 ? static_cast<double>(window_moved) / seconds : 0;
  const bool hashing = transferring_.load() == 0 && window_moved <= 0 &&
                       (hashing_.load() > 0 || hashes > oldest.hashes);
  samples_.push_back(Sample{now, moved, hashes});

  int64_t hashed = 0;
  std::string name = OneLine(NameInFlight(&hashed));
  // While only hashing, what the hashes read so far counts as done.
  const int64_t done = done_.load() + (hashing ? hashed : 0);
  std::string text;
  if (files_ > 0)
    text = std::to_string(files_done_.load()) + "/" + std::to_string(files_) + " files  ";
  text += FormatByteSize(static_cast<double>(done)) + " of " +
          FormatByteSize(static_cast<double>(total_));
  // The clamp is needed because done can pass the total or drop below zero when bytes are taken
  // back.
  if (files_ == 0 && total_ > 0) {
    text += " (" + std::to_string(std::clamp<int64_t>(done * 100 / total_, 0, 100)) + "%)";
  }
  if (hashing) {
    text += "  hashing";
  } else {
    text += "  " + FormatByteSize(rate) + "/s";
    if (files_ == 0) {
      text += rate > 0 && total_ >= done ? "  " +
                                               FormatDuration(static_cast<int64_t>(
                                                   static_cast<double>(total_ - done) / rate)) +
                                               " left"
                                         : "  --:-- left";
    }
  }

  // The name gets what the counters leave of the line (the last column is
  // never written); a long one keeps its end, where the file's own name is.
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  // The 2 is the gap before the name, and the name is left out unless 4 bytes remain, "..." and
  // one more. At width 50 with 29 bytes of counters, 18 remain, so a 25-byte name is cut at offset
  // 10 and keeps its last 15 bytes.
  const size_t used = text.size() + 2;
  if (name.empty() || room < used + 4) return text;
  if (name.size() > room - used) {
    const size_t cut = Utf8CutPointAtOrAfter(name, name.size() - (room - used - 3));
    name = "..." + name.substr(cut);
  }
  return text + "  " + name;
}

// A hash phase must end on the thread that began it, because HashEnded clears the calling thread's
// slot.
ProgressPhase::ProgressPhase(TransferProgress* progress, Kind kind)
    : progress_(progress), kind_(kind) {
  if (!progress_) return;
  if (kind_ == kHash) {
    progress_->HashBegan();
  } else {
    progress_->TransferBegan();
  }
}

ProgressPhase::~ProgressPhase() {
  if (!progress_) return;
  if (kind_ == kHash) {
    progress_->HashEnded();
  } else {
    progress_->TransferEnded();
  }
}

std::string FormatElapsed(std::chrono::duration<double> elapsed) {
  const double seconds = std::max(0.0, elapsed.count());
  if (seconds < 60) return StringPrintf("%.1fs", seconds);
  return FormatDuration(static_cast<int64_t>(seconds));
}

}  // namespace ork
