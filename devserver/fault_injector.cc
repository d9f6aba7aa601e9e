#include "fault_injector.h"

#include <fnmatch.h>

#include <nlohmann/json.hpp>

#include "api_error.h"

namespace devserver {
namespace {

constexpr int kMaxDelayMs = 120000;

const char* ActionName(Fault::Action a) {
  switch (a) {
    case Fault::Action::kRespond:
      return "respond";
    case Fault::Action::kDelay:
      return "delay";
    case Fault::Action::kDrop:
      return "drop";
    case Fault::Action::kIgnoreRange:
      return "ignore_range";
    case Fault::Action::kStall:
      return "stall";
  }
  return "respond";
}

}  // namespace

ork::Result<std::string> FaultInjector::Add(const std::string& text) {
  using nlohmann::json;
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return BadRequest("fault must be a JSON object");
  Fault f;
  try {
    f.method = j.value("method", std::string("*"));
    f.path_glob = j.value("path", std::string());
    f.path_regex = j.value("path_regex", std::string());
    std::string action = j.value("action", std::string("respond"));
    f.remaining = j.value("count", 1);
    f.status = j.value("status", 500);
    f.body = j.value("body", std::string());
    f.content_type = j.value("content_type", std::string("application/json"));
    f.delay_ms = j.value("delay_ms", 0);
    f.stall_bytes = j.value("bytes", int64_t{0});
    if (action == "respond") {
      f.action = Fault::Action::kRespond;
    } else if (action == "delay") {
      f.action = Fault::Action::kDelay;
    } else if (action == "drop") {
      f.action = Fault::Action::kDrop;
    } else if (action == "ignore_range") {
      f.action = Fault::Action::kIgnoreRange;
    } else if (action == "stall") {
      f.action = Fault::Action::kStall;
    } else {
      return BadRequest("unknown action " + action);
    }
  } catch (const json::exception& e) {
    return BadRequest(std::string("bad fault: ") + e.what());
  }
  if (f.path_glob.empty() == f.path_regex.empty()) {
    return BadRequest("give exactly one of path (glob) and path_regex");
  }
  if (f.remaining < 1) return BadRequest("count must be at least 1");
  if (f.status < 100 || f.status > 599) return BadRequest("status must be 100..599");
  if (f.delay_ms < 0 || f.delay_ms > kMaxDelayMs) return BadRequest("delay_ms must be 0..120000");
  if (f.stall_bytes < 0) return BadRequest("bytes must be at least 0");
  if (!f.path_regex.empty()) {
    try {
      f.regex = std::make_shared<const std::regex>(f.path_regex, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return BadRequest(std::string("bad path_regex: ") + e.what());
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  f.id = std::to_string(next_id_++);
  faults_.push_back(f);
  return f.id;
}

std::optional<Fault> FaultInjector::Take(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& f : faults_) {
    if (f.remaining <= 0) continue;
    if (f.method != "*" && f.method != method) continue;
    bool match = f.regex ? std::regex_match(path, *f.regex)
                         : fnmatch(f.path_glob.c_str(), path.c_str(), 0) == 0;
    if (!match) continue;
    --f.remaining;
    ++f.hits;
    return f;
  }
  return std::nullopt;
}

std::string FaultInjector::ListJson() {
  std::lock_guard<std::mutex> lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : faults_) {
    out.push_back({{"id", f.id},
                   {"method", f.method},
                   {"path", f.path_glob},
                   {"path_regex", f.path_regex},
                   {"action", ActionName(f.action)},
                   {"remaining", f.remaining},
                   {"hits", f.hits},
                   {"status", f.status},
                   {"delay_ms", f.delay_ms},
                   {"bytes", f.stall_bytes}});
  }
  return out.dump();
}

void FaultInjector::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

}  // namespace devserver
