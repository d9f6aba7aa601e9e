/*
 * Answers questions about the standard streams from a small per-object cache, filled lazily from
 * the descriptors or fixed in advance. Streams() picks the object: the one installed by a live
 * ScopedStandardStreams, else a process-wide default. Each scope saves the pointer it replaced and
 * puts it back, so scopes must end in reverse order of their creation.
 */
#include "util/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ork {
namespace {

std::atomic<const StandardStreams*> installed{nullptr};

}  // namespace

StandardStreams::StandardStreams() {
  for (auto& k : known_) k.store(-1, std::memory_order_relaxed);
}

// With all four slots at 0 or 1, Ask() never reaches a descriptor.
StandardStreams::StandardStreams(const Flags& fixed) {
  known_[kInputTerminal].store(fixed.input_terminal, std::memory_order_relaxed);
  known_[kOutputTerminal].store(fixed.output_terminal, std::memory_order_relaxed);
  known_[kErrorTerminal].store(fixed.error_terminal, std::memory_order_relaxed);
  known_[kOutputCharacterDevice].store(fixed.output_character_device, std::memory_order_relaxed);
}

bool StandardStreams::Ask(Answer answer) const {
  int8_t k = known_[answer].load(std::memory_order_relaxed);
  if (k < 0) {
    k = AskDescriptor(answer) ? 1 : 0;
    known_[answer].store(k, std::memory_order_relaxed);
  }
  return k != 0;
}

bool StandardStreams::AskDescriptor(Answer answer) {
  switch (answer) {
    case kInputTerminal:
      return ::isatty(STDIN_FILENO) != 0;
    case kOutputTerminal:
      return ::isatty(STDOUT_FILENO) != 0;
    case kErrorTerminal:
      return ::isatty(STDERR_FILENO) != 0;
    default: {
      struct stat st;
      return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
    }
  }
}

const StandardStreams& Streams() {
  // Acquire pairs with the release half of the installing exchange, so a thread that sees the
  // pointer also sees the filled answers.
  if (const StandardStreams* s = installed.load(std::memory_order_acquire)) return *s;
  static const StandardStreams kProcess;
  return kProcess;
}

ScopedStandardStreams::ScopedStandardStreams(const StandardStreams::Flags& flags)
    : fixed_(flags), saved_(installed.exchange(&fixed_, std::memory_order_acq_rel)) {}

ScopedStandardStreams::~ScopedStandardStreams() {
  installed.store(saved_, std::memory_order_release);
}

}  // namespace ork
