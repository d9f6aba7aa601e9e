#include "util/redacted_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ork {
namespace {

TEST(RedactedUrlTest, TheQueryAndWhatFollowsItGo) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"https://host/upload/v1/?expires=1&signature=abc", "https://host/upload/v1/?REDACTED"},
      {"https://host/path?sig=abc#part", "https://host/path?REDACTED"},
      {"https://host/path?", "https://host/path?REDACTED"},
      {"https://host/p?a=1?b=2", "https://host/p?REDACTED"},
      // No query: as it is, fragment and all ("?" inside a fragment is not one).
      {"https://host/path", "https://host/path"},
      {"https://host/path#part?x", "https://host/path#part?x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.in), c.out) << c.in;
}

// What a text that echoes a signed URL (a storage's error answer) hides.
TEST(RedactedUrlTest, SecretQueryTextsAreHidden) {
  const std::string url =
      "https://host/upload/v/?expires=1700000000&signature=ab%2Fcd%2Bef0123&x=1#frag";
  EXPECT_EQ(SecretQueryTexts(url),
            (std::vector<std::string>{"expires=1700000000&signature=ab%2Fcd%2Bef0123&x=1",
                                      "ab%2Fcd%2Bef0123", "ab/cd+ef0123", "1700000000"}));
  const std::vector<std::string> hidden = SecretQueryTexts(url);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"PUT /upload/v/?expires=1700000000&signature=ab%2Fcd%2Bef0123&x=1 denied",
       "PUT /upload/v/?REDACTED denied"},
      {"<Sig>ab/cd+ef0123</Sig><Sig>ab/cd+ef0123</Sig>", "<Sig>REDACTED</Sig><Sig>REDACTED</Sig>"},
      {"signature ab%2Fcd%2Bef0123 expired at 1700000000",
       "signature REDACTED expired at REDACTED"},
      {"x=1 and short values stay", "x=1 and short values stay"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedTexts(c.in, hidden), c.out) << c.in;
  EXPECT_TRUE(SecretQueryTexts("https://host/path#a=123456789").empty());
  EXPECT_TRUE(SecretQueryTexts("https://host/path?").empty());
}

TEST(RedactedUrlTest, UserInformationGoes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"http://user:pa%40ss@proxy:3128", "http://REDACTED@proxy:3128"},
      {"http://user:p@ss@proxy:3128/", "http://REDACTED@proxy:3128/"},
      {"socks5h://token@10.0.0.1", "socks5h://REDACTED@10.0.0.1"},
      {"https://host/path?mail=a@b.example", "https://host/path?mail=a@b.example"},
      {"https://host/a@b", "https://host/a@b"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"proxy:3128", "proxy:3128"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutUserInfo(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ork
