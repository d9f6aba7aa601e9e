// The three standard streams as the program found them: whether each is a
// terminal, and whether standard output is a character device (what makes
// a run interactive). Every part of the program that wants one of these
// answers asks here, so that a test can fix them all at once.
//
// Each answer is asked of the real descriptor the first time it is wanted
// and then kept for the run, so start-up asks nothing it would not have
// asked anyway.
//
//   if (Streams().ErrorIsTerminal()) ShowProgress();
//
//   // in a test
//   ScopedStandardStreams tty({.output_terminal = true});
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace ork {

class StandardStreams {
 public:
  struct Flags {
    bool input_terminal = false;
    bool output_terminal = false;
    bool error_terminal = false;
    bool output_character_device = false;
  };

  /// Answers asked of descriptors 0, 1 and 2, each on first want.
  StandardStreams();
  /// Answers fixed in advance; the descriptors are never asked.
  explicit StandardStreams(const Flags& fixed);
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  bool InputIsTerminal() const { return Ask(kInputTerminal); }
  bool OutputIsTerminal() const { return Ask(kOutputTerminal); }
  bool ErrorIsTerminal() const { return Ask(kErrorTerminal); }
  /// A terminal, or any other character device such as /dev/null; false
  /// when standard output cannot be examined at all.
  bool OutputIsCharacterDevice() const { return Ask(kOutputCharacterDevice); }

 private:
  enum Answer { kInputTerminal, kOutputTerminal, kErrorTerminal, kOutputCharacterDevice, kAnswers };
  bool Ask(Answer answer) const;
  static bool AskDescriptor(Answer answer);

  // -1 while not yet asked; otherwise 0 or 1. Two threads asking at once
  // both find the same answer, so a plain store is enough.
  mutable std::array<std::atomic<int8_t>, kAnswers> known_;
};

/// The streams of this run: the process's own, or those a test installed.
const StandardStreams& Streams();

/// Installs fixed answers for as long as it lives (tests). Not nested
/// across threads: install before the threads that ask are started.
class ScopedStandardStreams {
 public:
  explicit ScopedStandardStreams(const StandardStreams::Flags& flags);
  ~ScopedStandardStreams();
  ScopedStandardStreams(const ScopedStandardStreams&) = delete;
  ScopedStandardStreams& operator=(const ScopedStandardStreams&) = delete;

 private:
  StandardStreams fixed_;
  const StandardStreams* saved_;
};

}  // namespace ork
