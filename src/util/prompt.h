// Yes/no confirmation prompts.
//
// `TestingPrompt`, when set by an embedding caller, answers every
// confirmation and every page question of the run instead of the terminal.
#pragma once

#include <memory>
#include <string>

#include "util/error.h"

namespace ork {

/// Anything that asks one question. The error is empty when the user confirmed.
class PromptRunner {
 public:
  virtual ~PromptRunner() = default;
  virtual Result<std::string> Run() = 0;
};

/// Process-wide substitute prompt; null in the program.
extern std::shared_ptr<PromptRunner> TestingPrompt;

/// Where a terminal prompt writes its question.
enum class PromptTo {
  kStandardOutput,
  kStandardError,  ///< when standard output carries data (--json)
};

/// The standard terminal yes/no prompt: reads one line from standard input
/// and writes the question straight to standard output (shown even in quiet
/// mode), or to standard error when asked to. Shows "? ", the label in bold followed by "?", and
/// "[y/N]" or
/// "[Y/n]" when the default answer is yes. "y"/"Y" (or an empty answer with
/// a default of yes) confirms; anything else, an interrupt or the end of
/// input is returned as an error.
class ConfirmPrompt final : public PromptRunner {
 public:
  explicit ConfirmPrompt(std::string label, bool default_yes = false,
                         PromptTo to = PromptTo::kStandardOutput);
  Result<std::string> Run() override;

 private:
  std::string label_;
  bool default_yes_;
  PromptTo to_;
};

/// TestingPrompt when set, else a standard ConfirmPrompt with the label.
std::shared_ptr<PromptRunner> ConfirmationPrompt(std::string label, bool default_yes = false,
                                                 PromptTo to = PromptTo::kStandardOutput);

}  // namespace ork
