/*
 * Turns an operation id and an HTTP status into the matching typed response, and renders such a
 * response as error text. ORK_OPERATIONS is expanded into the descriptor table, one maker function
 * per operation and the array of those makers, so the same OpId value indexes table and array
 * alike. MakeResponse looks the status up in the descriptor, calls the maker and stores the
 * number. Headers and payload are filled in afterwards, and Error reads them together with the
 * descriptor.
 */
#include "api/operations.h"

#include <cctype>
#include <iterator>

#include "api/validation.h"
#include "util/integer.h"

namespace ork::api {
namespace {

// The HTTP status and name of each Status, in the enum's order.
struct StatusRow {
  int code;
  const char* text;
};
constexpr StatusRow kStatusRows[] = {
    {200, "OK"},         {204, "NoContent"}, {206, "PartialContent"}, {307, "TemporaryRedirect"},
    {400, "BadRequest"}, {404, "NotFound"},  {409, "Conflict"},       {500, "InternalServerError"},
    {0, "Default"},
};
// Status values index the rows directly, so a new enumerator needs its row at the same position.
// This catches a wrong count, not a wrong order.
static_assert(std::size(kStatusRows) == static_cast<size_t>(Status::Default) + 1);

const std::vector<OpDescriptor>& Operations() {
#define ORK_X(Id, G, P, Method, Path, Accept, SuccessSet, ErrorSet, Carried) \
  OpDescriptor{OpId::Id,                                                     \
               #Id,                                                          \
               Method,                                                       \
               Path,                                                         \
               Accept,                                                       \
               {SuccessSet(Id, ORK_STATUS_ITEM)},                            \
               {ErrorSet(Id, ORK_STATUS_ITEM)}},
  // Built on the first call and then shared, so references from Describe stay valid.
  static const std::vector<OpDescriptor> kTable = {ORK_OPERATIONS(ORK_X)};
#undef ORK_X
  return kTable;
}

}  // namespace

int StatusCode(Status s) { return kStatusRows[static_cast<size_t>(s)].code; }
const char* StatusText(Status s) { return kStatusRows[static_cast<size_t>(s)].text; }

const OpDescriptor& Describe(OpId id) { return Operations()[static_cast<size_t>(id)]; }

namespace {

#define ORK_CASE(Id, S) \
  case Status::S:       \
    return std::make_shared<TypedResponse<OpId::Id, Status::S>>();
// The default label takes Status::Default and whatever the operation does not document. A status
// listed twice for one operation would repeat a case label and not compile.
#define ORK_X(Id, G, P, Method, Path, Accept, SuccessSet, ErrorSet, Carried)     \
  std::shared_ptr<ApiResponse> Make##Id(Status s) {                              \
    switch (s) {                                                                 \
      SuccessSet(Id, ORK_CASE) ErrorSet(Id, ORK_CASE) default                    \
          : return std::make_shared<TypedResponse<OpId::Id, Status::Default>>(); \
    }                                                                            \
  }
ORK_OPERATIONS(ORK_X)
#undef ORK_X
#undef ORK_CASE

using Factory = std::shared_ptr<ApiResponse> (*)(Status);
#define ORK_X(Id, ...) &Make##Id,
const Factory kFactories[] = {ORK_OPERATIONS(ORK_X)};
#undef ORK_X

Error ParseInt64Header(const HttpHeaders& h, const char* name, int64_t& out) {
  std::string v = h.Get(name);
  const ParsedInteger n = ReadInt64(v);
  if (!n) return InvalidTypeError(name, "header", "int64", v);
  out = n.value;
  return {};
}

}  // namespace

std::shared_ptr<ApiResponse> MakeResponse(OpId op, int status) {
  const OpDescriptor& d = Describe(op);
  // For an undocumented 418, s stays Default, yet SetCode below still records 418.
  Status s = Status::Default;
  for (const auto& list : {d.success, d.errors}) {
    for (Status x : list) {
      if (StatusCode(x) == status) s = x;
    }
  }
  auto resp = kFactories[static_cast<size_t>(op)](s);
  resp->SetCode(status);
  return resp;
}

std::string ApiResponse::Error() const {
  const OpDescriptor& d = Describe(Op());
  std::string name = d.name;
  if (StatusName() == Status::Default) {
    name += " default";
  } else {
    // GetEntriesEnv with NotFound gives getEntriesEnvNotFound; the default form keeps its capital.
    // The inner cast is needed because tolower is undefined for most negative values.
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    name += StatusText(StatusName());
  }
  std::string out = std::string("[") + d.method + " " + d.path + "][" + std::to_string(Code()) +
                    "] " + name + " ";
  if (HasPayload()) {
    out += ' ';
    out += PayloadString();
  }
  return out;
}

ork::Error ContentStatusResponse::ReadHeaders(const HttpHeaders& h) {
  UploadHash = h.Get("Upload-Hash");
  // A malformed length returns before the offset is read, leaving UploadOffset unchanged.
  if (ork::Error err = ParseInt64Header(h, "Upload-Length", UploadLength)) return err;
  return ParseInt64Header(h, "Upload-Offset", UploadOffset);
}

}  // namespace ork::api
