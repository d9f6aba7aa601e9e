// The trace of HTTP exchanges that ORK_DEBUG asks for: "api" writes one line
// per exchange on the diagnostics route (method, URL, status or failure,
// duration, body bytes each way); "headers" adds the header lines as sent
// and received, every hop of a redirect included.
//
// Nothing secret is written: Authorization, Proxy-Authorization, Cookie and
// Set-Cookie values, the query of a signed URL (the exchange's own when the
// request says so, and that of every Location), and user information in any
// URL (a proxy's password) are replaced by "REDACTED". Every line is escaped
// like all text from outside (OneLine).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ork::api {

struct TraceMode {
  bool api = false;      ///< a line per exchange
  bool headers = false;  ///< and its header lines
};

/// The mode of an ORK_DEBUG value: comma-separated words, in any case.
/// "api", and what switches turn on ("1", "true", "yes", "on"), mean api;
/// "headers" means api and headers, as does "all" (still redacted); "0",
/// "false", "no", "off" and empty words add nothing. Any other word is
/// added to `unknown` (when given), each once.
TraceMode ParseTraceMode(std::string_view value, std::vector<std::string>* unknown = nullptr);

/// The warning for an unknown word of ORK_DEBUG.
std::string UnknownTraceWord(std::string_view word);

/// The process's mode: the words handed down by UseTraceWords (the command
/// layer reads ORK_DEBUG for them), parsed at the first call, unless a test
/// set another mode. That first call logs UnknownTraceWord once for each
/// unknown word. Nothing handed down: no trace.
TraceMode CurrentTraceMode();
void SetTraceMode(TraceMode mode);
/// The words CurrentTraceMode parses; an absent or empty value turns the
/// trace off. Takes effect only before the mode's first use.
void UseTraceWords(std::string words);

/// What one exchange did, as the transport saw it.
struct ExchangeTrace {
  std::string method;
  std::string url;
  bool signed_url = false;  ///< the URL's query is a credential
  int status = 0;           ///< of the final answer; 0 when none came
  std::string failure;      ///< why the exchange failed; empty when it did not
  std::chrono::nanoseconds duration{0};
  int64_t sent = 0;      ///< request body bytes
  int64_t received = 0;  ///< response body bytes
  /// Header lines in wire order, each starting with "> " (sent) or "< "
  /// (received), request and status lines included; notes of the transport
  /// (the proxy it uses) start with "* ".
  std::vector<std::string> headers;
};

/// The trace text of `x`: its line, then (with `headers`) one line per
/// header, joined by line ends, without a final one.
std::string FormatTrace(const ExchangeTrace& x, bool headers);

}  // namespace ork::api
