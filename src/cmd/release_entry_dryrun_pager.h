// The entries a release would hold (`releases create --dryrun`): a local
// list, paged like the service's lists, no request.
#pragma once

#include <vector>

#include "cmd/list_pager.h"

namespace ork::cmd {

class ReleaseEntryDryRunPager final : public ListPager<api::Entry> {
 public:
  ReleaseEntryDryRunPager(cli::Command& cmd, std::vector<api::Entry> entries)
      : ListPager(cmd), Entries(std::move(entries)) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t perPage) override {
    return NewPagedParams(perPage);
  }
  /// Cuts the local list into the page that the paging state names.
  Result<Page<api::Entry>> FetchPage(PaginationParams& params) override;
  /// "  - <path>  (version: <id>)", "known after creation" for no version.
  Error Item(api::Entry entry) override;
  void NotFound() override {}

  /// Read on the fetching thread only; not changed during a walk.
  std::vector<api::Entry> Entries;

 protected:
  void PrintHeader(int64_t total) override;
};

}  // namespace ork::cmd
