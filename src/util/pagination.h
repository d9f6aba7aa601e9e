// The engine that walks every paged list of the service.
//
// A lister implements `Pager<T>` for its item type T (a record, a
// shared_ptr<const Record>, or a small struct carrying per-page data along
// with the record). `Paginate` runs a producer thread that fetches pages
// (up to 25 page lists ahead) and asks " --More-- " in interactive use,
// while the calling thread prints: `Header` once per new total, before the
// items that follow it, `Item` for each item in order, `NotFound` at the end
// when no page reported a total above zero.
//
// Thread rules for listers: `CreatePaginationParams` and `FetchPage` run on
// the producer thread; `Header`, `Item` and `NotFound` on the calling
// thread. State written by `FetchPage` and read by `Item` must travel with
// the items (or through an atomic). The pager is never called after
// `Paginate` has returned. See docs/notes/pager.md.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/paging_request.h"

namespace ork {

/// The page size of every listing.
inline constexpr int64_t kPageSize = 25;
/// The page size used when a page size of 0 or less is asked for.
inline constexpr int64_t kDefaultPerPage = 10;
/// How many fetched page lists may wait for the printing thread.
inline constexpr int64_t kPagesAhead = 25;

/// What one fetched page tells about the list.
struct PageInfo {
  /// Cursor for the next page (the page's last identifier); empty for none.
  std::string StartingAfter;
  /// Number of items in this page.
  int64_t CurrentPageLength = 0;
  /// END of a numbered "START-END/TOTAL" range; 0 when absent.
  int64_t End = 0;
  /// Total number of items in the list; 0 when absent or unreadable.
  int64_t Total = 0;
};

/// Builds a page's info from the list response's Content-Range header (either
/// "items START-END/TOTAL" or "items */TOTAL"), the cursor for the next page
/// (may be empty) and the number of items in the page. Unreadable numbers
/// count as 0; nothing here fails.
PageInfo NewPageInfo(std::string_view content_range, std::string starting_after,
                     int64_t page_length);

/// The paging state of one walk. Owned and used by the producer thread only.
class PaginationParams {
 public:
  virtual ~PaginationParams() = default;
  /// Called once after each page: advances to the next page and tells
  /// whether another page is to be fetched.
  virtual bool CheckHasMoreItems(const PageInfo& info) = 0;
  /// Called after each page, before CheckHasMoreItems: an error when the
  /// page asks for another one but shows that the walk does not advance
  /// (the same page again, an inconsistent range), so that a walk never
  /// asks the service again and again. None by default.
  virtual Error CheckProgress(const PageInfo& /*info*/) { return {}; }
  /// Writes the current paging state into a list operation's parameter
  /// record. A record lacking the setters this scheme needs is a programming
  /// error and aborts the process with a message.
  virtual void PaginateRequest(RequestParamsWithPerPage& request) const = 0;
};

/// Read access to numbered-page state (used to page a local list).
class PageStateReader {
 public:
  virtual ~PageStateReader() = default;
  virtual int64_t GetPage() const = 0;
  virtual int64_t GetPerPage() const = 0;
};

/// Numbered pages: "page" and "per_page".
class PagedParams final : public PaginationParams, public PageStateReader {
 public:
  PagedParams(int64_t page, int64_t per_page) : Page(page), PerPage(per_page) {}

  bool CheckHasMoreItems(const PageInfo& info) override;
  /// Another page is asked for, but this one was empty or its END did not
  /// move past the previous page's.
  Error CheckProgress(const PageInfo& info) override;
  void PaginateRequest(RequestParamsWithPerPage& request) const override;
  int64_t GetPage() const override { return Page; }
  int64_t GetPerPage() const override { return PerPage; }

  /// 1-based number of the page to fetch next.
  int64_t Page;
  int64_t PerPage;

 private:
  int64_t last_end_ = 0;
};

/// Cursor paging: "per_page" and "starting_after".
class SeekParams final : public PaginationParams {
 public:
  SeekParams(std::optional<std::string> starting_after, int64_t per_page)
      : StartingAfter(std::move(starting_after)), PerPage(per_page) {}

  bool CheckHasMoreItems(const PageInfo& info) override;
  /// A full page whose cursor is empty or one seen before in this walk, or
  /// full pages adding up to more items than the total the list reports.
  Error CheckProgress(const PageInfo& info) override;
  void PaginateRequest(RequestParamsWithPerPage& request) const override;

  /// Identifier after which the next page starts; absent for the first page.
  std::optional<std::string> StartingAfter;
  int64_t PerPage;

 private:
  std::set<std::string> seen_;  // cursors handed out so far
  int64_t items_ = 0;           // items in the pages so far
};

/// The error of a walk that does not advance.
extern const char kListNotAdvancing[];

/// Fresh numbered-page state: page 1, `per_page` (10 when it is 0 or less).
std::unique_ptr<PagedParams> NewPagedParams(int64_t per_page);
/// Fresh cursor state: no cursor, `per_page` (10 when it is 0 or less).
std::unique_ptr<SeekParams> NewSeekParams(int64_t per_page);

/// One fetched page: what it tells about the list and its items in order.
template <class T>
struct Page {
  PageInfo info;
  std::vector<T> items;
};

/// A lister: knows its list request and how to print (or store) the list.
template <class T>
class Pager {
 public:
  using ItemType = T;
  virtual ~Pager() = default;

  /// Paging state for a fresh walk with the given page size (producer thread).
  virtual std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) = 0;
  /// Performs one list request described by `params` (producer thread). On
  /// failure returns the error already turned into the user's message.
  virtual Result<Page<T>> FetchPage(PaginationParams& params) = 0;
  /// Prints the list header for a new total; an error ends the walk.
  virtual Error Header(int64_t total) = 0;
  /// Prints or stores one item; an error ends the walk (printing listers
  /// always succeed).
  virtual Error Item(T item) = 0;
  /// Called once, last, when no page reported a total above zero.
  virtual void NotFound() = 0;
};

namespace internal {

// The walk itself is not a template: it moves type-erased page lists
// between the threads and calls back through `Walker`.
struct ItemsBase {
  virtual ~ItemsBase() = default;
};

template <class T>
struct TypedItems final : ItemsBase {
  explicit TypedItems(std::vector<T> v) : items(std::move(v)) {}
  std::vector<T> items;
};

class Walker {
 public:
  virtual ~Walker() = default;
  virtual std::unique_ptr<PaginationParams> CreateParams(int64_t per_page) = 0;
  /// Fetches one page; on success stores its items in `*items`.
  virtual Result<PageInfo> Fetch(PaginationParams& params, std::unique_ptr<ItemsBase>* items) = 0;
  virtual Error Header(int64_t total) = 0;
  virtual Error Deliver(ItemsBase& items) = 0;
  virtual void NotFound() = 0;
};

/// Runs one walk; see `Paginate`.
Error Run(Walker& walker, bool interactive);

}  // namespace internal

/// Walks the whole list of `pager`: returns when the list is done, when the
/// user declines " --More-- " (both success), or with the first error of
/// `FetchPage`, `Header` or `Item`. Pages still queued when an error is
/// taken are dropped. The " --More-- " question is asked only when
/// `interactive` is set and another page exists.
template <class T>
Error Paginate(Pager<T>& pager, bool interactive) {
  class TypedWalker final : public internal::Walker {
   public:
    explicit TypedWalker(Pager<T>& p) : pager_(p) {}
    std::unique_ptr<PaginationParams> CreateParams(int64_t per_page) override {
      return pager_.CreatePaginationParams(per_page);
    }
    Result<PageInfo> Fetch(PaginationParams& params,
                           std::unique_ptr<internal::ItemsBase>* items) override {
      Result<Page<T>> page = pager_.FetchPage(params);
      if (!page) return page.error();
      *items = std::make_unique<internal::TypedItems<T>>(std::move(page->items));
      return std::move(page->info);
    }
    Error Header(int64_t total) override { return pager_.Header(total); }
    Error Deliver(internal::ItemsBase& items) override {
      for (T& item : static_cast<internal::TypedItems<T>&>(items).items) {
        if (Error err = pager_.Item(std::move(item))) return err;
      }
      return {};
    }
    void NotFound() override { pager_.NotFound(); }

   private:
    Pager<T>& pager_;
  };
  TypedWalker walker(pager);
  return internal::Run(walker, interactive);
}

}  // namespace ork
