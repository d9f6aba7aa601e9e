// What the listers of the command groups share: the verb's run context, the
// header printed once per walk, the one body that fetches a page of a
// service list, and the small text helpers of their lines.
//
// A lister is made fresh by its command for one walk and handed to
// `Paginate` (util/pagination.h). `FetchPage` runs on the walk's fetching
// thread and uses the client captured when the lister was made; `Header`,
// `Item` and `NotFound` run on the caller's thread and print through the
// context's output writer.
//
// A list command of the service is one lister beside the command, in its
// group's file: it names the list operation, the parameters that pick the
// list and, for a cursor-paged list, the record's identifier; it prints its
// own header, lines and not-found text.
//
//   class EnvironmentLister final
//       : public ServiceLister<api::ListEnvironmentsByProjectParams, api::Environment> {
//    public:
//     explicit EnvironmentLister(const RunContext& ctx)
//         : ServiceLister(
//               ctx, api::ListEnvironmentsByProjectParams().WithProjectguid(ctx.projectID),
//               [](auto& client, auto& request) {
//                 return client.Environments.ListEnvironmentsByProject(request);
//               },
//               &api::Environment::ID) {}
//     Error Item(api::Environment environment) override;   // one line per record
//     void NotFound() override;                            // the empty list's text
//    protected:
//     void PrintHeader(int64_t total) override;            // once per walk
//   };
//
//   Error EnvironmentsCommandList(RunContext& ctx, const NoOptions&, const Args&) {
//     EnvironmentLister lister(ctx);
//     return Paginate(lister, ctx.interactive);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api/client.h"
#include "api/errors.h"
#include "cmd/run_context.h"
#include "cmd/run_state.h"
#include "util/error.h"
#include "util/pagination.h"
#include "util/paging_request.h"

namespace ork::cmd {

/// Base of the printing listers.
template <class T>
class Lister : public Pager<T> {
 public:
  explicit Lister(const RunContext& ctx) : ctx(ctx), Client(ctx.cli) {}
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  /// Prints the header for the first total only.
  Error Header(int64_t total) final {
    if (!printedHeader) {
      printedHeader = true;
      PrintHeader(total);
    }
    return {};
  }

  /// The verb's context: its output writer receives every line.
  const RunContext& ctx;

 protected:
  virtual void PrintHeader(int64_t total) = 0;

  bool printedHeader = false;
  /// The run's client as it was when the lister was made.
  std::shared_ptr<const api::NimbaraCli> Client;
};

/// A lister over one list operation of the service: `Params` is the
/// operation's parameter record, `Record` the type of its items. The paging
/// scheme is the operation's own: cursor paging when its parameters take a
/// starting point, and then the next page starts after the page's last
/// record (`cursor` names the identifier); numbered pages otherwise.
template <class Params, class Record>
class ServiceLister : public Lister<Record> {
 public:
  static constexpr bool kSeek = std::is_base_of_v<RequestParamsWithSeek, Params>;

  /// Numbered pages. `request` holds the parameters that pick the list;
  /// `call(client, request)` sends it.
  template <class Call>
  requires(!kSeek) ServiceLister(const RunContext& ctx, Params request, Call call)
      : Lister<Record>(ctx), request_(std::move(request)), send_(PageSender(std::move(call), {})) {}

  /// Cursor paging after the last record's `cursor`.
  template <class Call>
  requires kSeek ServiceLister(const RunContext& ctx, Params request, Call call,
                               std::string Record::*cursor)
      : Lister<Record>(ctx),
        request_(std::move(request)),
        send_(PageSender(std::move(call), cursor)) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) final {
    if constexpr (kSeek) {
      return NewSeekParams(per_page);
    } else {
      return NewPagedParams(per_page);
    }
  }

  Result<Page<Record>> FetchPage(PaginationParams& paging) final {
    Params request = request_;
    paging.PaginateRequest(request);
    auto page = send_(*this->Client, request);
    if (!page) return ListError(page.error());
    return page;
  }

 protected:
  /// The user's message for a failed request: the service's error translated.
  virtual Error ListError(const Error& err) { return api::httpResponseError(err); }

 private:
  using Sender = std::function<Result<Page<Record>>(const api::NimbaraCli&, const Params&)>;

  template <class Call>
  static Sender PageSender(Call call, std::string Record::*cursor) {
    return [call = std::move(call), cursor](const api::NimbaraCli& client,
                                            const Params& request) -> Result<Page<Record>> {
      auto response = call(client, request);
      if (!response) return response.error();
      Page<Record> page;
      page.items = std::move(response->Payload);
      std::string next = cursor && !page.items.empty() ? page.items.back().*cursor : "";
      page.info = NewPageInfo(response->ContentRange, std::move(next),
                              static_cast<int64_t>(page.items.size()));
      return page;
    };
  }

  /// Read on the fetching thread only; not changed during a walk.
  const Params request_;
  const Sender send_;
};

/// A time in local time ("YYYY-MM-DD hh:mm:ss"); empty when absent.
std::string FormatOptionalTime(const std::optional<api::DateTime>& t);

/// `text` when it has at most `limit` bytes, else its first `limit` bytes
/// and "...". The cut never splits a UTF-8 character: it moves back to the
/// start of the character that would be split.
std::string CutText(std::string_view text, size_t limit);

}  // namespace ork::cmd
