// A shared library opened on first use instead of linked: the program's
// start does not pay for it (or for its dependencies) unless a command
// needs it. The library is never closed: the libraries loaded this way
// register exit handlers and threads of their own.
//
//   SharedLibrary lib("libcurl.so.4", "libcurl");
//   bool ok = lib.ok() && lib.Resolve("curl_easy_init", table.easy_init) && ...;
//   if (!ok) return lib.error();   // "cannot load libcurl: <reason>"
#pragma once

#include <string>

namespace ork {

class SharedLibrary {
 public:
  /// Opens `soname` (RTLD_NOW, RTLD_LOCAL); `what` names it in errors.
  SharedLibrary(const char* soname, std::string what);

  bool ok() const { return handle_ != nullptr && error_.empty(); }
  /// "cannot load <what>: <reason>" after a failed open or lookup; else empty.
  const std::string& error() const { return error_; }

  /// Looks `name` up into `slot`; false (and error() says why) when missing.
  template <typename Fn>
  bool Resolve(const char* name, Fn*& slot) {
    slot = reinterpret_cast<Fn*>(Symbol(name));
    return slot != nullptr;
  }

 private:
  void* Symbol(const char* name);

  void* handle_ = nullptr;
  std::string what_;
  std::string error_;
};

}  // namespace ork
