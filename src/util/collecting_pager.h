// A pager that gathers a whole list in memory instead of printing it.
//
//   CollectingPager<Entry> collector;
//   collector.Fetch = [&](PaginationParams& params) -> Result<Page<Entry>> {...};
//   if (Error err = collector.Collect()) return err;
//   for (const Entry& e : collector.Rows) ...
//
// `Collect` walks the list (never interactive) and succeeds only when every
// page reported the same total and exactly that many items arrived; any
// other outcome is the changed-bucket error (BucketStateChangedError). Rows
// only ever hold received items: there are no placeholder rows to misread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/pagination.h"

namespace ork {

/// "Error! The state of the bucket changed unexpectedly. Please retry this operation."
Error BucketStateChangedError();

namespace internal {
[[noreturn]] void MissingFetch();
}  // namespace internal

template <class T>
class CollectingPager final : public Pager<T> {
 public:
  using FetchFunc = std::function<Result<Page<T>>(PaginationParams&)>;
  using CreatePaginationParamsFn = std::function<std::unique_ptr<PaginationParams>(int64_t)>;

  /// The collected items, in service order. Holds no more than the total
  /// announced by the first page, and only items actually received.
  std::vector<T> Rows;
  /// Performs one list request (runs on the walk's producer thread).
  FetchFunc Fetch;
  /// Optional: paging state for a page size; numbered pages when empty.
  CreatePaginationParamsFn CreatePaginationParamsFunc;

  /// Walks the whole list. Fails with the changed-bucket error when the
  /// total changed, or when more or fewer items arrived than announced.
  Error Collect() {
    if (Error err = Paginate(*this, /*interactive=*/false)) return err;
    if (static_cast<int64_t>(Rows.size()) != total_) return BucketStateChangedError();
    return {};
  }

  /// The total announced by the first page (0 when none arrived).
  int64_t AnnouncedTotal() const { return total_; }

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) override {
    if (CreatePaginationParamsFunc) return CreatePaginationParamsFunc(per_page);
    return NewPagedParams(per_page);
  }

  Result<Page<T>> FetchPage(PaginationParams& params) override {
    if (!Fetch) internal::MissingFetch();
    return Fetch(params);
  }

  Error Header(int64_t total) override {
    if (total_ != 0) return BucketStateChangedError();
    total_ = total;
    // Room for the whole list at once, so that a long list is never copied
    // while it grows (a copy holds it twice: a listing of a million
    // entries would peak at three times its size). The total comes from
    // the network: the room is bounded, and pages the list never fills are
    // address space only, never touched.
    Rows.reserve(static_cast<size_t>(std::clamp<int64_t>(total, 0, kMaxReserve)));
    return {};
  }

  Error Item(T item) override {
    if (static_cast<int64_t>(Rows.size()) >= total_) return BucketStateChangedError();
    Rows.push_back(std::move(item));
    return {};
  }

  void NotFound() override {}

 private:
  static constexpr int64_t kMaxReserve = int64_t{256 << 20} / static_cast<int64_t>(sizeof(T));
  int64_t total_ = 0;
};

}  // namespace ork
