// The path patterns of fault rules: the verdicts tests rely on, and no
// pattern that can hold a server thread.
#include "fault_injector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

namespace ork::devserver {
namespace {

// Runs `f`, failing the whole binary if it does not return within a minute
// (a backtracking matcher would not, for the hostile cases below).
template <class F>
auto Bounded(F f) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "a pattern match did not return within 60 seconds\n");
    std::_Exit(1);
  }
  return done.get();
}

// A pattern, a path, and whether the one matches the other.
struct MatchCase {
  const char* pattern;
  const char* path;
  bool match;
};

TEST(PathRegexTest, MatchesTheWholePath) {
  const MatchCase cases[] = {
      {".*/content/", "/api/v1/environments/e/buckets/b/entries/x/content/", true},
      {".*/content/", "/api/v1/environments/e/buckets/b/entries/x/content/more", false},
      {"/api/v1/environments/.*", "/api/v1/environments/e/buckets/", true},
      {"/api/v1/environments/.*", "/api/v1/projects/p/environments/", false},
      {"/api/v1/(buckets|environments)/.*", "/api/v1/buckets/b/", true},
      {"/api/v1/(buckets|environments)/.*", "/api/v1/environments/e/", true},
      {"/api/v1/(buckets|environments)/.*", "/api/v1/users/me/", false},
      {".*/entries/[^/]+/content/?", "/a/entries/x1/content", true},
      {".*/entries/[^/]+/content/?", "/a/entries/x1/content/", true},
      {".*/entries/[^/]+/content/?", "/a/entries//content/", false},
      {".*/entries/[^/]+/content/?", "/a/entries/x/y/content/", false},
      {"^/users/me/?$", "/users/me", true},
      {"/v\\d+/(?:a|b)+c?", "/v12/abba", true},
      {"/v\\d+/(?:a|b)+c?", "/v/ab", false},
      {"[a-c]*x\\.json", "abcabx.json", true},
      {"[a-c]*x\\.json", "abcabxajson", false},
      {"(a|)*b", "aaab", true},
      {"", "", true},
      {"", "/", false},
  };
  for (const auto& c : cases) {
    auto re = PathRegex::Compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern << ": " << re.error().Text();
    EXPECT_EQ((*re)->Matches(c.path), c.match) << c.pattern << " on " << c.path;
  }
}

TEST(PathRegexTest, RefusesWhatItDoesNotTake) {
  for (const char* bad : {"(a", "a)", "[a-", "*a", "\\q", "[z-a]", "a{2000}"}) {
    EXPECT_FALSE(PathRegex::Compile(bad)) << bad;
  }
  EXPECT_FALSE(PathRegex::Compile(std::string(513, 'a')));
}

// Patterns that make a backtracking engine take exponential time (or run
// out of stack) are matched in time linear in the path.
TEST(PathRegexTest, HostilePatternsCannotHoldTheServer) {
  const std::string path = "/" + std::string(5000, 'a') + "!";
  for (const char* pattern : {"/(a|aa)*b", "/(a*)*b", "/(a|a)*b", "/((a+)+)+b", "/(.*a){20}"}) {
    auto re = PathRegex::Compile(pattern);
    if (!re) continue;  // refused is fine too
    EXPECT_FALSE(Bounded([&] { return (*re)->Matches(path); })) << pattern;
  }
  auto re = PathRegex::Compile("/(a|aa)*!");
  ASSERT_TRUE(re);
  EXPECT_TRUE(Bounded([&] { return (*re)->Matches(path); }));
}

TEST(GlobTest, MatchesLikeAShellGlobAcrossSlashes) {
  const MatchCase cases[] = {
      {"*/content/", "/api/v1/e/b/entries/x/content/", true},
      {"*/content/", "/api/v1/e/b/entries/x/content/y", false},
      {"/api/v1/users/me/", "/api/v1/users/me/", true},
      {"*", "/anything/at/all", true},
      {"/a/?/c", "/a/b/c", true},
      {"/a/?/c", "/a/bb/c", false},
      {"/a/[bc]/d", "/a/c/d", true},
      {"/a/[!bc]/d", "/a/c/d", false},
      {"/a/[!bc]/d", "/a/x/d", true},
      {"/a/[a-f]x", "/a/ex", true},
      {"/a/\\*", "/a/*", true},
      {"/a/\\*", "/a/b", false},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxcxxb", false},
      {"/x[", "/x[", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.path), c.match) << c.pattern << " on " << c.path;
  }
  // Many stars against a long path that almost matches.
  std::string many;
  for (int i = 0; i < 60; ++i) many += "*a";
  many += "b";
  const std::string path(20000, 'a');
  EXPECT_FALSE(Bounded([&] { return GlobMatches(many, path); }));
}

// Through the injector: a hostile regex is either refused or harmless.
TEST(FaultInjectorTest, RegexRulesAreBounded) {
  FaultInjector faults;
  auto bad = faults.Add(R"({"path_regex":"(a","status":500})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("bad path_regex"), std::string::npos) << bad.error().Text();
  ASSERT_TRUE(faults.Add(R"({"path_regex":"/(a|aa)*b","status":503})"));
  ASSERT_TRUE(faults.Add(R"({"path":"*/users/me/","status":500,"count":2})"));
  const std::string hostile = "/" + std::string(5000, 'a');
  EXPECT_FALSE(Bounded([&] { return faults.Take("GET", hostile).has_value(); }));
  auto hit = faults.Take("GET", "/api/v1/users/me/");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->status, 500);
}

}  // namespace
}  // namespace ork::devserver
