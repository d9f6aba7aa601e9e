/*
 * Turns the query of a list request into a Paging value or a 400 answer. per_page is read first
 * because the numbered offset is computed from it. A nonempty starting_after then takes precedence
 * and page is not looked at.
 */
#include "paging.h"

#include "api_error.h"
#include "crypto.h"
#include "text.h"

namespace ork::devserver {
namespace {

constexpr int64_t kMaxPerPage = 1000;

ork::Result<int64_t> ParseCount(const std::string& text, const char* name, int64_t min) {
  auto v = ParseInteger(text);
  if (!v || *v < min) return BadRequest(std::string("invalid ") + name);
  return *v;
}

}  // namespace

ork::Result<Paging> ParsePaging(
    const CallRequest& req,
    const std::function<std::optional<int64_t>(const std::string&)>& cursor_seq) {
  Paging p;
  if (auto v = req.Query("per_page")) {
    auto n = ParseCount(*v, "per_page", 1);
    if (!n) return n.error();
    if (*n > kMaxPerPage) return BadRequest("per_page must be at most 1000");
    p.per_page = *n;
  }
  auto after = req.Query("starting_after");
  if (after && !after->empty()) {
    if (!cursor_seq) return BadRequest("starting_after is not supported by this list");
    if (!IsUuid(*after)) return BadRequest("invalid starting_after");
    auto seq = cursor_seq(*after);
    if (!seq) return BadRequest("unknown starting_after " + *after);
    p.seek = true;
    p.after_seq = *seq;
    return p;
  }
  if (auto v = req.Query("page")) {
    auto n = ParseCount(*v, "page", 1);
    if (!n) return n.error();
    // Keeps the product below from overflowing: with per_page 1000 the largest page let through is
    // 9223372036854775, whose offset 9223372036854774000 still fits in 64 bits.
    if (*n > INT64_MAX / p.per_page) return BadRequest("invalid page");
    p.offset = (*n - 1) * p.per_page;
  } else if (cursor_seq && req.Query("per_page")) {
    // A first cursor page carries only per_page; it reads like page 1 but
    // answers in the cursor form.
    p.seek = true;
  }
  return p;
}

}  // namespace ork::devserver
