#include "api/operations.h"

#include <cctype>
#include <charconv>

#include "api/validation.h"

namespace ork::api {

int StatusCode(Status s) {
  switch (s) {
    case Status::OK:
      return 200;
    case Status::NoContent:
      return 204;
    case Status::PartialContent:
      return 206;
    case Status::TemporaryRedirect:
      return 307;
    case Status::BadRequest:
      return 400;
    case Status::NotFound:
      return 404;
    case Status::Conflict:
      return 409;
    case Status::InternalServerError:
      return 500;
    case Status::Default:
      return 0;
  }
  return 0;
}

const char* StatusText(Status s) {
  switch (s) {
    case Status::OK:
      return "OK";
    case Status::NoContent:
      return "NoContent";
    case Status::PartialContent:
      return "PartialContent";
    case Status::TemporaryRedirect:
      return "TemporaryRedirect";
    case Status::BadRequest:
      return "BadRequest";
    case Status::NotFound:
      return "NotFound";
    case Status::Conflict:
      return "Conflict";
    case Status::InternalServerError:
      return "InternalServerError";
    case Status::Default:
      return "Default";
  }
  return "";
}

namespace {

const std::vector<OpDescriptor>& Operations() {
#define ORK_X(Id, G, P, Method, Path, Accept, SuccessSet, ErrorSet, Carried) \
  OpDescriptor{OpId::Id,                                                     \
               #Id,                                                          \
               Method,                                                       \
               Path,                                                         \
               Accept,                                                       \
               {SuccessSet(Id, ORK_STATUS_ITEM)},                            \
               {ErrorSet(Id, ORK_STATUS_ITEM)}},
  static const std::vector<OpDescriptor> table = {ORK_OPERATIONS(ORK_X)};
#undef ORK_X
  return table;
}

}  // namespace

const OpDescriptor& Describe(OpId id) { return Operations()[static_cast<size_t>(id)]; }

namespace {

#define ORK_CASE(Id, S) \
  case Status::S:       \
    return std::make_shared<TypedResponse<OpId::Id, Status::S>>();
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
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) {
    return InvalidTypeError(name, "header", "int64", v);
  }
  return {};
}

}  // namespace

std::shared_ptr<ApiResponse> MakeResponse(OpId op, int status) {
  const OpDescriptor& d = Describe(op);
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
  if (ork::Error err = ParseInt64Header(h, "Upload-Length", UploadLength)) return err;
  return ParseInt64Header(h, "Upload-Offset", UploadOffset);
}

}  // namespace ork::api
