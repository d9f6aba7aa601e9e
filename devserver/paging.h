// The paging parameters of a list request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "handler.h"
#include "util/error.h"

namespace ork::devserver {

/// Paging of a list request: numbered (page, per_page) or by cursor
/// (starting_after, per_page).
struct Paging {
  bool seek = false;
  int64_t per_page = 10;
  int64_t offset = 0;     ///< numbered: items skipped
  int64_t after_seq = 0;  ///< cursor: list position after which to start
};

/// Reads page/per_page/starting_after. `cursor_seq` maps a cursor id to its
/// position (nullopt when unknown); null when the list has no cursor paging.
/// A per_page outside 1 to 1000, a page below 1 or one whose offset does not
/// fit, and an unknown or malformed cursor are 400 answers.
ork::Result<Paging> ParsePaging(
    const CallRequest& req,
    const std::function<std::optional<int64_t>(const std::string&)>& cursor_seq);

}  // namespace ork::devserver
