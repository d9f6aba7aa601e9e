/*
 * Each question claims the next index under the lock and reads its answer outside it, since the
 * answers never change after construction.
 */
#include "support/scripted_prompt.h"

#include <gtest/gtest.h>

namespace ork::testing {

ScriptedPrompt::ScriptedPrompt(std::vector<bool> answers, std::function<void()> on_ask)
    : answers_(std::move(answers)), on_ask_(std::move(on_ask)) {}

Result<std::string> ScriptedPrompt::Run() {
  // Runs before the lock is taken, so the callback may itself call asked().
  if (on_ask_) on_ask_();
  size_t index;
  {
    std::lock_guard lock(mu_);
    index = asked_++;
  }
  if (index >= answers_.size()) {
    ADD_FAILURE() << "unexpected question " << index + 1 << ": the script has " << answers_.size()
                  << " answer(s)";
    return Error::New("no scripted answer");
  }
  if (answers_[index]) return std::string("y");
  return Error::New("declined");
}

int ScriptedPrompt::asked() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(asked_);
}

}  // namespace ork::testing
