#include "transfer/md5.h"

#include <mutex>
#include <utility>

#include "util/shared_library.h"

namespace ork::transfer {
namespace {

// The few EVP entry points the digest needs, resolved from libcrypto at run
// time. The types stay opaque: nothing here looks inside them.
struct EvpApi {
  void* (*md_ctx_new)() = nullptr;
  void (*md_ctx_free)(void*) = nullptr;
  const void* (*md5)() = nullptr;
  int (*digest_init_ex)(void*, const void*, void*) = nullptr;
  int (*digest_update)(void*, const void*, size_t) = nullptr;
  int (*digest_final_ex)(void*, unsigned char*, unsigned int*) = nullptr;
  int (*md_ctx_copy_ex)(void*, const void*) = nullptr;
  // MD5 as fetched once from the default provider. Initialising with the
  // legacy EVP_md5() instead looks the algorithm up again on every file.
  const void* fetched_md5 = nullptr;
};

struct Loaded {
  EvpApi api;
  std::string error;  // empty when `api` is usable
};

Loaded Load() {
  Loaded out;
  // The same soname libcurl's TLS backend pulls in, so the process keeps one
  // copy of OpenSSL whichever of the two is loaded first.
  SharedLibrary lib("libcrypto.so.3", "libcrypto");
  EvpApi& a = out.api;
  bool ok = lib.ok() && lib.Resolve("EVP_MD_CTX_new", a.md_ctx_new) &&
            lib.Resolve("EVP_MD_CTX_free", a.md_ctx_free) && lib.Resolve("EVP_md5", a.md5) &&
            lib.Resolve("EVP_DigestInit_ex", a.digest_init_ex) &&
            lib.Resolve("EVP_DigestUpdate", a.digest_update) &&
            lib.Resolve("EVP_DigestFinal_ex", a.digest_final_ex) &&
            lib.Resolve("EVP_MD_CTX_copy_ex", a.md_ctx_copy_ex);
  std::string& e = out.error;
  e = lib.error();
  if (ok && !a.md5()) e = "cannot load libcrypto: MD5 is not available";
  if (ok) {
    // Not found (a provider set-up without it): initialise from EVP_md5().
    void* (*md_fetch)(void*, const char*, const char*) = nullptr;
    if (lib.Resolve("EVP_MD_fetch", md_fetch)) a.fetched_md5 = md_fetch(nullptr, "MD5", nullptr);
  }
  // Never unloaded: OpenSSL registers exit handlers of its own.
  return out;
}

const EvpApi* Evp(std::string* error) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.error.empty()) {
    *error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

// Only reached after New() succeeded, so the library is loaded.
const EvpApi& Api() {
  std::string ignored;
  return *Evp(&ignored);
}

constexpr char kHex[] = "0123456789abcdef";

std::string Hex(const unsigned char* digest, unsigned len) {
  std::string hex(2 * len, '\0');
  for (unsigned i = 0; i < len; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

Result<Md5> Md5::New() {
  std::string error;
  const EvpApi* api = Evp(&error);
  if (!api) return Error::New(error);
  Md5 md;
  md.ctx_ = api->md_ctx_new();
  if (!md.ctx_) return Error::New("md5: cannot allocate a digest");
  if (Error err = md.Reset()) return err;
  return md;
}

Md5::Md5(Md5&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Md5& Md5::operator=(Md5&& other) noexcept {
  if (this != &other) {
    if (ctx_) Api().md_ctx_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

Md5::~Md5() {
  if (ctx_) Api().md_ctx_free(ctx_);
}

Error Md5::Update(std::string_view data) {
  if (!ctx_) return Error::New("md5: digest not initialised");
  if (data.empty()) return {};
  if (Api().digest_update(ctx_, data.data(), data.size()) != 1) {
    return Error::New("md5: digest update failed");
  }
  return {};
}

std::string Md5::HexSum() const {
  if (!ctx_) return {};
  const EvpApi& api = Api();
  // Finalising consumes a context, so finish a copy and keep the original.
  void* copy = api.md_ctx_new();
  if (!copy) return {};
  unsigned char digest[16];
  unsigned int len = 0;
  std::string hex;
  if (api.md_ctx_copy_ex(copy, ctx_) == 1 && api.digest_final_ex(copy, digest, &len) == 1 &&
      len == sizeof digest) {
    hex = Hex(digest, len);
  }
  api.md_ctx_free(copy);
  return hex;
}

std::string Md5::Finish() {
  if (!ctx_) return {};
  unsigned char digest[16];
  unsigned int len = 0;
  if (Api().digest_final_ex(ctx_, digest, &len) != 1 || len != sizeof digest) return {};
  return Hex(digest, len);
}

Error Md5::Reset() {
  if (!ctx_) return Error::New("md5: digest not initialised");
  const EvpApi& api = Api();
  const void* md = api.fetched_md5 ? api.fetched_md5 : api.md5();
  if (api.digest_init_ex(ctx_, md, nullptr) != 1) {
    return Error::New("md5: digest initialisation failed");
  }
  return {};
}

}  // namespace ork::transfer
