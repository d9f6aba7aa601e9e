// The dev server's paging parameters and the Range header of a download.
//
// Input: lines "per_page", "page", "starting_after", "Range", then bytes
// that pick which parameters are present, whether the cursor is known and
// the content's size. Accepted paging has a page size of 1 to 1000 and a
// non-negative offset that is a whole number of pages; a cursor only where
// the list has cursors. An accepted range that starts inside the content
// ends inside it, after it starts.
#include <string>

#include "fuzz_support.h"
#include "paging.h"
#include "text.h"

ORK_FUZZ_TARGET(devserver_paging) {
  using ork::fuzz::Show;
  const auto parts = ork::fuzz::SplitInput(data, 5);
  const std::string_view picks = parts[4];
  auto pick = [&](size_t i) { return i < picks.size() ? static_cast<unsigned char>(picks[i]) : 0; };

  ork::devserver::CallRequest req;
  const char* names[] = {"per_page", "page", "starting_after"};
  for (int i = 0; i < 3; ++i) {
    if (pick(0) & (1 << i)) req.query.emplace(names[i], std::string(parts[i]));
  }
  const bool has_cursors = pick(1) & 1;
  const bool known = pick(1) & 2;
  std::function<std::optional<int64_t>(const std::string&)> cursor_seq;
  if (has_cursors) {
    cursor_seq = [&](const std::string&) -> std::optional<int64_t> {
      if (!known) return std::nullopt;
      return pick(2);
    };
  }
  auto paging = ork::devserver::ParsePaging(req, cursor_seq);
  if (paging) {
    FUZZ_CHECK(paging->per_page >= 1 && paging->per_page <= 1000,
               "page size " + std::to_string(paging->per_page));
    FUZZ_CHECK(paging->offset >= 0 && paging->offset % paging->per_page == 0,
               "offset " + std::to_string(paging->offset));
    FUZZ_CHECK(!paging->seek || has_cursors, "cursor paging on a list without cursors");
    if (auto v = req.Query("per_page")) {
      FUZZ_CHECK(ork::devserver::ParseInteger(*v) == paging->per_page,
                 "per_page " + Show(*v) + " read as " + std::to_string(paging->per_page));
    }
  }

  const int64_t size = static_cast<int64_t>(pick(3)) << (pick(4) % 56);
  int64_t first = -1, last = -1;
  if (ork::devserver::ParseRange(std::string(parts[3]), size, first, last) && first < size) {
    FUZZ_CHECK(first >= 0 && first <= last && last < size,
               "range " + Show(parts[3]) + " over " + std::to_string(size) + " bytes gives " +
                   std::to_string(first) + "-" + std::to_string(last));
  }
}
