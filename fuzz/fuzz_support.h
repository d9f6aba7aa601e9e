// Helpers for fuzz targets and the replay driver (see fuzz_target.h).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"

namespace ork::fuzz {

/// Splits one input into `parts` pieces at its first `parts` - 1 line feeds
/// (the last piece keeps the rest, line feeds and all); missing pieces are
/// empty. Lets one input carry a pattern and a name, a root and a path.
std::vector<std::string_view> SplitInput(std::string_view data, size_t parts);

/// Where broken properties go. Unset (libFuzzer), a broken property aborts.
using FailureHandler = std::function<void(const std::string& what)>;
void SetFailureHandler(FailureHandler handler);

/// Every registered target by name (the normal build only).
std::map<std::string, TargetFn>& Targets();

}  // namespace ork::fuzz
