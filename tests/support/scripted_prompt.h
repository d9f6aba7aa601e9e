// A prompt that answers from a script instead of the terminal.
//
//   auto prompt = std::make_shared<ork::testing::ScriptedPrompt>(std::vector<bool>{true, false});
//   ork::testing::ScopedTestingPrompt use(prompt);   // becomes ork::TestingPrompt
//   ...
//   EXPECT_EQ(prompt->asked(), 2);
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/scoped_override.h"
#include "util/prompt.h"

namespace ork::testing {

/// Answers the questions in order: true confirms ("y"), false declines (an
/// error). A question beyond the script fails the test and is declined.
class ScriptedPrompt final : public PromptRunner {
 public:
  /// `on_ask`, when set, runs at each question before it is answered (to put
  /// the question in the test's own record of events).
  explicit ScriptedPrompt(std::vector<bool> answers, std::function<void()> on_ask = nullptr);
  Result<std::string> Run() override;
  /// How many questions were asked so far.
  int asked() const;

 private:
  const std::vector<bool> answers_;
  const std::function<void()> on_ask_;
  mutable std::mutex mu_;
  size_t asked_ = 0;
};

/// Makes `prompt` the process-wide TestingPrompt and puts the previous one
/// back afterwards.
class ScopedTestingPrompt : ScopedOverride<std::shared_ptr<PromptRunner>> {
 public:
  explicit ScopedTestingPrompt(std::shared_ptr<PromptRunner> prompt)
      : ScopedOverride(TestingPrompt, std::move(prompt)) {}
};

}  // namespace ork::testing
