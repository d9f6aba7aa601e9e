#include "api/trace.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "util/log.h"
#include "util/printf.h"
#include "util/redacted_url.h"
#include "util/terminal_text.h"

namespace ork::api {
namespace {

constexpr std::string_view kRedacted = "REDACTED";

// Header fields whose values are credentials, never shown.
constexpr std::string_view kSecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                               "Set-Cookie"};
// Header fields whose value is a URL that may be signed.
constexpr std::string_view kUrlHeaders[] = {"Location", "Content-Location"};

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <size_t N>
bool OneOf(std::string_view name, const std::string_view (&names)[N]) {
  for (std::string_view n : names) {
    if (EqualFold(name, n)) return true;
  }
  return false;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Every URL in `text` ("scheme://...") without user information.
std::string WithoutUserInfoInText(std::string_view text) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    size_t begin = at + 3;
    size_t end = text.find_first_of("/?#'\" \t<>", begin);
    if (end == std::string_view::npos) end = text.size();
    size_t user_end = text.substr(begin, end - begin).rfind('@');
    if (user_end == std::string_view::npos) continue;
    out.append(text.substr(from, begin - from));
    out.append(kRedacted);
    from = begin + user_end;
  }
  out.append(text.substr(from));
  return out;
}

// The header name and value of "Name: value"; false for other lines.
bool SplitField(std::string_view line, std::string_view* name, std::string_view* value) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view n = line.substr(0, colon);
  if (n.find_first_of(" \t") != std::string_view::npos) return false;
  *name = n;
  *value = Trim(line.substr(colon + 1));
  return true;
}

// "METHOD target HTTP/x": the target's position; false for other lines.
bool RequestTarget(std::string_view line, size_t* begin, size_t* end) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  size_t last = line.rfind(' ');
  if (last <= first || line.substr(last + 1).rfind("HTTP/", 0) != 0) return false;
  *begin = first + 1;
  *end = last;
  return true;
}

std::string Duration(std::chrono::nanoseconds d) {
  const double ms = std::chrono::duration<double, std::milli>(d).count();
  return ms < 1000 ? StringPrintf("%.1f ms", ms) : StringPrintf("%.2f s", ms / 1000);
}

std::atomic<int> mode_set{0};  // 0: not read yet; 1: read or set
TraceMode mode_value;
std::mutex mode_mu;
std::string mode_words;  // guarded by mode_mu

}  // namespace

TraceMode ParseTraceMode(std::string_view value, std::vector<std::string>* unknown) {
  struct Word {
    std::string_view word;
    bool api;
    bool headers;
  };
  static constexpr Word kWords[] = {
      {"api", true, false},    {"headers", true, true}, {"all", true, true},   {"1", true, false},
      {"true", true, false},   {"yes", true, false},    {"on", true, false},   {"0", false, false},
      {"false", false, false}, {"no", false, false},    {"off", false, false}, {"", false, false},
  };
  TraceMode mode;
  for (bool more = true; more;) {
    size_t comma = value.find(',');
    std::string_view word = Trim(value.substr(0, comma));
    more = comma != std::string_view::npos;
    value.remove_prefix(more ? comma + 1 : value.size());
    const Word* known = nullptr;
    for (const Word& w : kWords) {
      if (EqualFold(word, w.word)) known = &w;
    }
    if (!known) {
      if (unknown && std::find(unknown->begin(), unknown->end(), word) == unknown->end()) {
        unknown->emplace_back(word);
      }
      continue;
    }
    mode.api = mode.api || known->api;
    mode.headers = mode.headers || known->headers;
  }
  return mode;
}

std::string UnknownTraceWord(std::string_view word) {
  return "ORK_DEBUG: unknown word \"" + OneLine(word) + "\" (known: api, headers, all)";
}

TraceMode CurrentTraceMode() {
  if (mode_set.load(std::memory_order_acquire)) return mode_value;
  std::lock_guard<std::mutex> lock(mode_mu);
  if (!mode_set.load(std::memory_order_relaxed)) {
    std::vector<std::string> unknown;
    mode_value = ParseTraceMode(mode_words, &unknown);
    for (const std::string& word : unknown) LogLine(UnknownTraceWord(word));
    mode_set.store(1, std::memory_order_release);
  }
  return mode_value;
}

void UseTraceWords(std::string words) {
  std::lock_guard<std::mutex> lock(mode_mu);
  mode_words = std::move(words);
}

void SetTraceMode(TraceMode mode) {
  std::lock_guard<std::mutex> lock(mode_mu);
  mode_value = mode;
  mode_set.store(1, std::memory_order_release);
}

std::string FormatTrace(const ExchangeTrace& x, bool headers) {
  // Texts hidden wherever they turn up: the signed query of the exchange's
  // URL and of every URL it was sent on to.
  std::vector<std::string> hidden;
  if (x.signed_url) hidden = SecretQueryTexts(x.url);
  if (headers) {
    for (const std::string& line : x.headers) {
      std::string_view name, value;
      if (line.size() > 2 && SplitField(std::string_view(line).substr(2), &name, &value) &&
          OneOf(name, kUrlHeaders)) {
        for (std::string& t : SecretQueryTexts(value)) hidden.push_back(std::move(t));
      }
    }
  }
  auto shown = [&](std::string text) {
    return OneLine(RedactedTexts(WithoutUserInfoInText(text), hidden));
  };

  std::string url = x.signed_url ? RedactedUrl(x.url) : x.url;
  std::string outcome;
  if (x.status != 0) outcome = std::to_string(x.status);
  if (!x.failure.empty()) outcome += (outcome.empty() ? "failed: " : ", failed: ") + x.failure;
  std::string text = shown("api: " + x.method + " " + url + " -> " + outcome + " (" +
                           Duration(x.duration) + ", " + std::to_string(x.sent) + " bytes sent, " +
                           std::to_string(x.received) + " bytes received)");
  if (!headers) return text;

  int requests = 0;
  for (const std::string& raw : x.headers) {
    std::string line = raw;
    std::string_view body = std::string_view(raw).substr(std::min<size_t>(2, raw.size()));
    std::string_view name, value;
    size_t begin = 0, end = 0;
    if (raw.rfind("> ", 0) == 0 && RequestTarget(body, &begin, &end)) {
      // The first request goes to the exchange's URL; later ones follow a
      // redirect, whose target may be signed.
      if (x.signed_url || requests > 0) {
        line = "> " + std::string(body.substr(0, begin)) +
               RedactedUrl(body.substr(begin, end - begin)) + std::string(body.substr(end));
      }
      ++requests;
    } else if (raw.rfind("* ", 0) != 0 && SplitField(body, &name, &value)) {
      if (OneOf(name, kSecretHeaders)) {
        line = raw.substr(0, 2) + std::string(name) + ": " + std::string(kRedacted);
      } else if (OneOf(name, kUrlHeaders)) {
        line = raw.substr(0, 2) + std::string(name) + ": " + RedactedUrl(value);
      }
    }
    text += "\n" + shown("api:   " + line);
  }
  return text;
}

}  // namespace ork::api
