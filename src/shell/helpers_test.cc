/*
 * Runs the argument validators, the timeout readers and the confirmation helper against small
 * command trees and compares results, messages and printed text. Most tests loop over a table of
 * cases, and the output is captured by a StringWriter set on the command. The validator tests
 * share one writer and clear it before each case, while the timeout and confirmation tests build a
 * fresh command each time, so no option value or text carries over.
 */
#include "shell/helpers.h"

#include <gtest/gtest.h>

#include "support/scripted_prompt.h"
#include "util/prompt.h"

namespace ork::shell {
namespace {

TEST(MinArgs, CountsAndUsageFirst) {
  Command root("r", "R");
  auto out = std::make_shared<StringWriter>();
  root.SetOut(out);
  Command& c = root.AddCommand(std::make_unique<Command>("c [a] [b]", "C"));
  c.run = [](Command&, const Args&) { return Error(); };
  for (int n : {0, 1, 2}) {
    for (size_t got : {0u, 1u, 2u, 3u}) {
      // The writer outlives the iteration, so usage text from an earlier failing count would
      // otherwise spoil the empty-output check.
      out->clear();
      Error err = MinArgs(n)(c, Args(got, "x"));
      if (got >= static_cast<size_t>(n)) {
        EXPECT_FALSE(err);
        EXPECT_EQ(out->str(), "");
      } else {
        EXPECT_EQ(err.Text(), "requires at least " + std::to_string(n) + " arg(s), only received " +
                                  std::to_string(got));
        // rfind with position 0 can match only at the start, which makes this a prefix test: the
        // usage must come first, whatever follows it.
        EXPECT_EQ(out->str().rfind("Usage:\n  r c [a] [b] [flags]\n", 0), 0u);
      }
    }
  }
}

TEST(ArgsBetween, TooFewAndTooManyBothShowTheUsage) {
  Command root("r", "R");
  auto out = std::make_shared<StringWriter>();
  root.SetOut(out);
  Command& c = root.AddCommand(std::make_unique<Command>("c [a] [b]", "C"));
  c.run = [](Command&, const Args&) { return Error(); };
  struct Case {
    int min, max;
    size_t got;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {0, 0, 0, ""},
      {0, 0, 1, "accepts at most 0 arg(s), received 1"},
      {1, 1, 0, "requires at least 1 arg(s), only received 0"},
      {1, 1, 1, ""},
      {1, 1, 2, "accepts at most 1 arg(s), received 2"},
      {2, 2, 3, "accepts at most 2 arg(s), received 3"},
      {1, 2, 2, ""},
  };
  for (const Case& k : cases) {
    out->clear();
    Error err = ArgsBetween(k.min, k.max)(c, Args(k.got, "x"));
    EXPECT_EQ(err ? err.Text() : "", k.error) << k.min << ".." << k.max << " got " << k.got;
    // Compares two booleans, so it checks both directions: usage appears for a rejected count and
    // is absent for an accepted one.
    EXPECT_EQ(out->str().rfind("Usage:\n  r c [a] [b] [flags]\n", 0) == 0, !k.error.empty());
  }
}

TEST(Timeout, Table) {
  struct Case {
    const char* desc;
    bool define;
    OptionType type;
    std::string value;               // empty: not given
    std::optional<int64_t> seconds;  // nullopt: GetTimeout fails
    bool has;
  };
  const Case cases[] = {
      {"no option", false, OptionType::kInt64, "", std::nullopt, false},
      {"text option", true, OptionType::kString, "30", std::nullopt, false},
      {"absent", true, OptionType::kInt64, "", 0, false},
      {"thirty", true, OptionType::kInt64, "30", 30, true},
      {"zero", true, OptionType::kInt64, "0", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    Command cmd("c", "C");
    int64_t i = 0;
    std::string s;
    if (c.define) {
      if (c.type == OptionType::kInt64) {
        cmd.Flags().Int64("timeout", 't', &i, 0, "T");
      } else {
        // Defines the name with the wrong type, so the lookup succeeds and GetTimeout must fail on
        // its type check.
        cmd.Flags().String("timeout", 't', &s, "", "T");
      }
    }
    if (!c.value.empty()) {
      // Set returns an Error that is false on success; a value that did not parse would end the
      // test here.
      ASSERT_FALSE(cmd.LookupFlag("timeout")->Set(c.value));
    }
    auto t = GetTimeout(cmd);
    if (c.seconds) {
      ASSERT_TRUE(t.ok());
      EXPECT_EQ(t->count(), *c.seconds);
    } else {
      EXPECT_FALSE(t.ok());
    }
    EXPECT_EQ(HasTimeout(cmd), c.has);
  }
}

TEST(ConfirmOrCancel, Convention) {
  struct Case {
    bool interactive;
    std::optional<bool> answer;  // nullopt: no prompt expected
    bool proceed;
    std::string printed;
  };
  const Case cases[] = {
      {false, std::nullopt, true, ""},
      {true, true, true, "About to go.\n"},
      {true, false, false, "About to go.\ncanceled.\n"},
  };
  for (const auto& c : cases) {
    Command cmd("c", "C");
    auto out = std::make_shared<StringWriter>();
    cmd.SetOut(out);
    auto prompt = std::make_shared<ork::testing::ScriptedPrompt>(
        c.answer ? std::vector<bool>{*c.answer} : std::vector<bool>{});
    // Named so that it lives to the end of the iteration; a temporary would be gone before
    // ConfirmOrCancel runs.
    ork::testing::ScopedTestingPrompt use(prompt);
    EXPECT_EQ(ConfirmOrCancel(cmd, c.interactive, "Go", "About to go.\n"), c.proceed);
    EXPECT_EQ(prompt->asked(), c.answer ? 1 : 0);
    EXPECT_EQ(out->str(), c.printed);
  }
}

}  // namespace
}  // namespace ork::shell
