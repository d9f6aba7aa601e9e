#include "util/redacted_url.h"

#include <algorithm>

namespace ork {
namespace {

constexpr std::string_view kRedacted = "REDACTED";
constexpr size_t kMinSecretValue = 8;

// Where the query starts ("?" before any "#": one after it is part of the
// fragment); npos when there is none.
size_t QueryStart(std::string_view url) {
  size_t at = url.find_first_of("?#");
  return at != std::string_view::npos && url[at] == '?' ? at : std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

}  // namespace

std::string RedactedUrl(std::string_view url) {
  size_t query = QueryStart(url);
  if (query == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, query + 1)) + std::string(kRedacted);
}

std::string WithoutUserInfo(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos ||
      url.substr(0, scheme_end).find_first_of("/?#") != std::string_view::npos) {
    return std::string(url);
  }
  size_t authority = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  // The last "@" of the authority ends the user information (a password may hold "@").
  size_t at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(kRedacted) +
         std::string(url.substr(authority + at));
}

std::vector<std::string> SecretQueryTexts(std::string_view url) {
  std::vector<std::string> texts;
  size_t start = QueryStart(url);
  if (start == std::string_view::npos) return texts;
  std::string_view query = url.substr(start + 1);
  query = query.substr(0, query.find('#'));
  if (query.empty()) return texts;
  texts.emplace_back(query);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(pair.size() + 1, query.size()));
    size_t equals = pair.find('=');
    std::string_view value = equals == std::string_view::npos ? pair : pair.substr(equals + 1);
    if (value.size() < kMinSecretValue) continue;
    texts.emplace_back(value);
    if (std::string decoded = PercentDecoded(value); decoded != value) {
      texts.push_back(std::move(decoded));
    }
  }
  // Longest first, so that no piece of a longer text is left behind.
  std::stable_sort(texts.begin(), texts.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return texts;
}

std::string RedactedTexts(std::string text, const std::vector<std::string>& hidden) {
  for (const std::string& secret : hidden) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
}

}  // namespace ork
