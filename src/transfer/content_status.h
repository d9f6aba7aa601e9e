// What the service says of an entry's content (the HEAD of its content, or
// a listing's size and hash): how long it is, how much of it was received,
// and its MD5.
#pragma once

#include <cstdint>
#include <string>

namespace ork::transfer {

struct ContentStatus {
  int64_t UploadLength = 0;  ///< the content's size in bytes
  int64_t UploadOffset = 0;  ///< bytes the service received; the upload finished at UploadLength
  std::string UploadHash;    ///< MD5, 32 lower-case hex digits
};

}  // namespace ork::transfer
