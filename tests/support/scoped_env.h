// Sets (or, with nullopt, unsets) an environment variable for its lifetime
// and puts the old value back afterwards.
//
//   ork::testing::ScopedEnv home("HOME", dir.path());
//   ork::testing::ScopedEnv no_key("ORK_APIKEY", std::nullopt);
#pragma once

#include <optional>
#include <string>

namespace ork::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ork::testing
