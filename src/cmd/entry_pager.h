// The entries of a bucket (`entries list`), cursor-paged, 90-second limit.
#pragma once

#include <string>

#include "cmd/list_pager.h"

namespace ork::cmd {

// Supplies the fetching and printing steps; the paging loop belongs to ListPager.
class EntryPager final : public ListPager<api::Entry> {
 public:
  EntryPager(std::string environmentID, std::string bucketID, cli::Command& cmd)
      : ListPager(cmd), EnvironmentID(std::move(environmentID)), BucketID(std::move(bucketID)) {}

  // FetchPage later receives parameters of this kind, so the two must agree on cursor paging.
  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t perPage) override {
    return NewSeekParams(perPage);
  }
  Result<Page<api::Entry>> FetchPage(PaginationParams& params) override;
  Error Item(api::Entry entry) override;
  void NotFound() override;

  // FetchPage reads both IDs on every call, so they should not change between pages.
  std::string EnvironmentID;
  std::string BucketID;

 protected:
  void PrintHeader(int64_t total) override;
};

}  // namespace ork::cmd
