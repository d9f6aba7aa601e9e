// Small wrappers over OpenSSL: digests, HMAC, random identifiers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ork::devserver {

/// Lower-case hexadecimal text of `bytes`.
std::string ToHex(std::string_view bytes);

/// Hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

/// Hex HMAC-SHA256 of `data` under `key`.
std::string HmacSha256Hex(std::string_view key, std::string_view data);

/// `n` bytes from the system's secure random source, as hex (2n characters).
std::string RandomHex(size_t n);

/// A fresh random (version 4) UUID in canonical lower-case form.
std::string NewUuid();

/// True for a UUID text: 32 hex digits grouped 8-4-4-4-12 with hyphens.
bool IsUuid(std::string_view text);

/// True for 32 hex digits (an MD5 digest in hex), either case.
bool IsMd5Hex(std::string_view text);

/// Constant-time comparison of two texts.
bool SecureEquals(std::string_view a, std::string_view b);

/// Streaming MD5.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Update(const char* data, size_t len);
  /// Final digest as 32 lower-case hex characters.
  std::string FinishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ork::devserver
