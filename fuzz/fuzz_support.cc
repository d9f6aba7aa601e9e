// What every fuzz target shares: how a broken property is reported, the
// registry of targets the replay driver walks, and a readable form of input.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "fuzz_target.h"

namespace ork::fuzz {

std::string Show(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    // Backslash is escaped too, as \x5c, so a line feed byte and the literal text \x0a print
    // differently.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::vector<std::string_view> SplitInput(std::string_view data, size_t parts) {
  std::vector<std::string_view> out;
  // Stops one short of parts to leave room for the rest: with parts 2, "a\nb\nc" gives "a" and
  // "b\nc". The pieces are views, valid only while the caller's bytes live.
  while (out.size() + 1 < parts) {
    size_t nl = data.find('\n');
    if (nl == std::string_view::npos) break;
    out.push_back(data.substr(0, nl));
    data.remove_prefix(nl + 1);
  }
  out.push_back(data);
  while (out.size() < parts) out.emplace_back();
  return out;
}

namespace {
FailureHandler& Handler() {
  static FailureHandler handler;
  return handler;
}
}  // namespace

void SetFailureHandler(FailureHandler handler) { Handler() = std::move(handler); }

void Fail(const char* file, int line, const std::string& what) {
  // With a handler set this returns, so the target runs on past the broken check.
  if (Handler()) {
    Handler()(std::string(file) + ":" + std::to_string(line) + ": " + what);
    return;
  }
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what.c_str());
  std::abort();
}

// Built on first use, because registrations run during static initialization, whose order across
// source files is not fixed.
std::map<std::string, TargetFn>& Targets() {
  static std::map<std::string, TargetFn> targets;
  return targets;
}

// A repeated name replaces the earlier target.
Registration::Registration(const char* name, TargetFn fn) { Targets()[name] = fn; }

}  // namespace ork::fuzz
