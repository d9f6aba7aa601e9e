// The badges of a bucket (`badges list`). The name column is as wide as the
// longest name fetched so far; the width is measured on the fetching thread
// and travels to the printing thread with each page's items.
#pragma once

#include <string>

#include "cmd/list_pager.h"

namespace ork::cmd {

/// One badge with the name column width as it was after its page was measured.
struct BadgeRow {
  api::Badge badge;
  int width = 0;
};

class BadgePager final : public ListPager<BadgeRow> {
 public:
  BadgePager(int maxBadgeLength, std::string bucketId, cli::Command& cmd, std::string environmentID)
      : ListPager(cmd),
        BucketId(std::move(bucketId)),
        EnvironmentID(std::move(environmentID)),
        maxBadgeLength(maxBadgeLength) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t perPage) override {
    return NewPagedParams(perPage);
  }
  /// Widens the name column for every longer name of the page.
  Result<Page<BadgeRow>> FetchPage(PaginationParams& params) override;
  /// "  <created>  <name right-aligned to the width>  (<release id>)"; names
  /// longer than 50 bytes print cut, ending in "...".
  Error Item(BadgeRow row) override;
  void NotFound() override;

  std::string BucketId;
  std::string EnvironmentID;

 protected:
  void PrintHeader(int64_t total) override;

 private:
  /// Written and read on the fetching thread only.
  int maxBadgeLength;
};

}  // namespace ork::cmd
