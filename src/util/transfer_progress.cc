/*
 * Worker threads add to atomic counters, and one drawing thread turns them into a line of text.
 * Moved and Skipped change the done total at once, while FileDone adds what is left of a file,
 * using a per-thread count. Render gets the rate by comparing the moved total with its oldest kept
 * sample, then stores a new one.
 */
#include "util/transfer_progress.h"

#include <algorithm>

#include "util/human_format.h"
#include "util/printf.h"
#include "util/terminal_text.h"

namespace ork {
namespace {

// Ids start at 1, so the initial owner of 0 in MovedByThread matches no progress.
uint64_t NextId() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

}  // namespace

// A thread has one slot for all progresses, so a file's Moved and FileDone calls must come from
// the same thread, with no other progress in between.
int64_t& TransferProgress::MovedByThread() {
  thread_local uint64_t owner = 0;
  thread_local int64_t moved = 0;
  if (owner != id_) {  // a thread that last worked for another progress
    owner = id_;
    moved = 0;
  }
  return moved;
}

TransferProgress::TransferProgress(int64_t total_bytes, size_t files, Clock::time_point start)
    : id_(NextId()), total_(total_bytes), files_(files) {
  samples_.push_back(Sample{start, 0, 0});
}

void TransferProgress::Started(std::string_view name) {
  std::lock_guard<std::mutex> lock(name_mu_);
  name_.assign(name);
}

void TransferProgress::Moved(int64_t n) {
  MovedByThread() += n;
  moved_ += n;
  done_ += n;
}

void TransferProgress::Skipped(int64_t n) { done_ += n; }

void TransferProgress::FileDone(int64_t size) {
  int64_t& moved = MovedByThread();
  // For a size of 1000 with 600 moved by this thread, adds the missing 400.
  done_ += size - moved;
  moved = 0;
  ++files_done_;
}

void TransferProgress::HashBegan() {
  ++hashing_;
  ++hashes_;
}

std::string TransferProgress::Render(int width, Clock::time_point now) {
  const int64_t moved = moved_.load();
  const int64_t hashes = hashes_.load();
  // The rate window: the samples of the last few seconds, and now.
  while (samples_.size() > 1 && samples_.front().at < now - kRateWindow) samples_.pop_front();
  if (samples_.size() > 64) samples_.pop_front();  // draws come a few times a second
  // At least one sample is always kept, so after a long pause the rate is averaged since the last
  // draw.
  const Sample& oldest = samples_.front();
  const double seconds = std::chrono::duration<double>(now - oldest.at).count();
  const int64_t window_moved = moved - oldest.moved;
  const double rate =
      seconds > 0 && window_moved > 0 ? static_cast<double>(window_moved) / seconds : 0;
  // A hash that began and ended between two draws leaves hashing_ at 0, so hashes begun since the
  // oldest sample count too.
  const bool hashing = transferring_.load() == 0 && window_moved <= 0 &&
                       (hashing_.load() > 0 || hashes > oldest.hashes);
  samples_.push_back(Sample{now, moved, hashes});

  const int64_t done = done_.load();
  std::string text;
  if (files_ > 0)
    text = std::to_string(files_done_.load()) + "/" + std::to_string(files_) + " files  ";
  text += FormatByteSize(static_cast<double>(done)) + " of " +
          FormatByteSize(static_cast<double>(total_));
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

  std::string name;
  {
    std::lock_guard<std::mutex> lock(name_mu_);
    name = OneLine(name_);
  }
  // The name gets what the counters leave of the line (the last column is
  // never written); a long one keeps its end, where the file's own name is.
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  const size_t used = text.size() + 2;
  // Leaves at least 4 columns for a name, so the subtractions below cannot wrap.
  if (name.empty() || room < used + 4) return text;
  if (name.size() > room - used) {
    // With 18 columns left, a name of 25 bytes is cut at 25 - 15 = 10, after which "..." fits. The
    // cut then moves forward past UTF-8 continuation bytes.
    size_t cut = name.size() - (room - used - 3);
    while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
    name = "..." + name.substr(cut);
  }
  return text + "  " + name;
}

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

// Negative durations count as zero. From 60 seconds on, fractions are dropped: 65.9 shows as
// "1:05".
std::string FormatElapsed(std::chrono::duration<double> elapsed) {
  const double seconds = std::max(0.0, elapsed.count());
  if (seconds < 60) return StringPrintf("%.1fs", seconds);
  return FormatDuration(static_cast<int64_t>(seconds));
}

}  // namespace ork
