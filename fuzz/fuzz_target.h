// One fuzz target: a function over one input's bytes that must neither crash
// nor break the properties it checks. The same source builds two ways:
//
//  - with ORK_LIBFUZZER (the clang build, -fsanitize=fuzzer): the function
//    becomes LLVMFuzzerTestOneInput, and a broken property aborts, so that
//    libFuzzer keeps the input as a crash;
//  - otherwise (the normal build): the function is registered by name, and
//    fuzz_replay_test runs every file of fuzz/<name>/corpus through it, a
//    broken property being an ordinary test failure.
//
//   ORK_FUZZ_TARGET(remote_path) {
//     std::string once = CleanRemotePath(data);
//     FUZZ_CHECK(CleanRemotePath(once) == once, "not idempotent: " + once);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ork::fuzz {

using TargetFn = void (*)(std::string_view data);

/// Reports a broken property of the current input.
[[gnu::cold]] void Fail(const char* file, int line, const std::string& what);

/// Registers a target for the replay driver (the normal build only).
struct Registration {
  Registration(const char* name, TargetFn fn);
};

/// Text for messages: `s` with its bytes outside printable ASCII as \xNN.
std::string Show(std::string_view s);

}  // namespace ork::fuzz

#define FUZZ_CHECK(cond, what)                                  \
  do {                                                          \
    if (!(cond)) ::ork::fuzz::Fail(__FILE__, __LINE__, (what)); \
  } while (0)

#ifdef ORK_LIBFUZZER
#define ORK_FUZZ_ENTRY(name)                                                     \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {      \
    OrkFuzz_##name(std::string_view(reinterpret_cast<const char*>(data), size)); \
    return 0;                                                                    \
  }
#else
#define ORK_FUZZ_ENTRY(name) \
  static const ::ork::fuzz::Registration kOrkFuzzRegistration_##name(#name, &OrkFuzz_##name);
#endif

#define ORK_FUZZ_TARGET(name)                        \
  static void OrkFuzz_##name(std::string_view data); \
  ORK_FUZZ_ENTRY(name)                               \
  static void OrkFuzz_##name(std::string_view data)
