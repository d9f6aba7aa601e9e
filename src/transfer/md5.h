// A streaming MD5 over OpenSSL's EVP interface. libcrypto is opened on first
// use (it is the copy libcurl already loads), so a start that never hashes
// never maps it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ork::transfer {

class Md5 {
 public:
  /// A fresh digest; fails when libcrypto cannot be loaded.
  static Result<Md5> New();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  ~Md5();

  Error Update(std::string_view data);
  /// Lowercase hex of the digest so far; the running state is kept.
  std::string HexSum() const;
  /// Lowercase hex of the digest, ending it: cheaper than HexSum when the
  /// digest is done with. Reset() makes it usable again; empty on failure.
  std::string Finish();
  /// Starts over as a fresh digest.
  Error Reset();

 private:
  Md5() = default;
  void* ctx_ = nullptr;  // EVP_MD_CTX*
};

}  // namespace ork::transfer
