// Gives a variable (a process-wide hook such as ork::TestingPrompt) another
// value for the lifetime of a scope and puts the old value back afterwards.
//
//   ork::testing::ScopedOverride use(ork::api::DefaultUserAgent, std::string("ua/1"));
#pragma once

#include <type_traits>
#include <utility>

namespace ork::testing {

template <class T>
class ScopedOverride {
 public:
  ScopedOverride(T& target, std::type_identity_t<T> value)
      : target_(target), previous_(std::exchange(target, std::move(value))) {}
  ~ScopedOverride() { target_ = std::move(previous_); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T& target_;
  T previous_;
};

}  // namespace ork::testing
