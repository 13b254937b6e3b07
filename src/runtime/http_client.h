// The one HTTP client of the connection runtime, behind a small interface so the protocol
// code runs against a fake in tests. Requests are blocking and never retried here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"

namespace brelmo {

// Answers to JSON requests are read up to this size; one byte more makes them too long.
inline constexpr std::size_t kMaxJsonResponseBody = 16384;

enum class HttpMethod { Get, Post };

// Every value sits in a zeroing buffer: Authorization carries the credential or the session
// token. The client writes no diagnostics, so no value can leak through one.
struct HttpHeader {
  std::string name;
  SecretText value;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  // absolute, as formed from the base address
  std::vector<HttpHeader> headers;
  SecretBytes body;  // sent only for POST
  // The body of a 2xx answer is read into the response when this is set; other answers'
  // bodies are never read.
  bool read_body = true;
};

enum class BodyRead {
  NotRead,   // not asked for, or the status was not 2xx
  Complete,  // the whole body is in `body`
  TooLong,   // more than kMaxJsonResponseBody bytes; `body` holds the first ones
  Failed,    // the connection broke or the deadline passed while reading
};

struct HttpResponse {
  int status = 0;
  BodyRead body_read = BodyRead::NotRead;
  SecretBytes body;
};

enum class HttpFailureKind {
  InvalidRequest,  // an address the client cannot use, or a header value it refuses
  Timeout,         // the whole-request deadline passed before the status line
  NoResponse,      // name resolution, connection, proxy, TLS or transfer failed
};

// Why no status arrived, with the system's code of the call that failed, for tests and a
// debugger (the log names events only). Callers treat all of these as a failed send.
struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::NoResponse;
  std::uint32_t os_code = 0;  // WinHTTP or Win32 error code; 0 when no system call failed
  friend bool operator==(const HttpFailure&, const HttpFailure&) = default;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse, HttpFailure> send(HttpRequest request) = 0;
};

// WinHTTP's ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: the server's TLS handshake asked for a
// client certificate (optional client authentication, common behind reverse proxies).
inline constexpr std::uint32_t kClientCertificateNeeded = 12044;

// One waited-for step of a request: sending it, or receiving the answer's headers.
struct ExchangeStep {
  enum class Outcome { Done, Failed, TimedOut };
  Outcome outcome = Outcome::Failed;
  std::uint32_t error = 0;  // the system's code when Failed
};

struct ExchangeSteps {
  std::function<ExchangeStep()> send;
  std::function<ExchangeStep()> receive;
  // Tells the client to go on without a client certificate; false when it cannot.
  std::function<bool()> declare_no_client_certificate;
};

// Sends and waits for the answer's headers. Windows' WinHTTP fails a request whose server
// asks for a client certificate until told there is none; the agent has none, so it says so
// and sends once more (at most once: a second request for one is a failure).
ExchangeStep send_until_headers(const ExchangeSteps& steps);

// A header value is refused unless every byte is visible ASCII, a space or a tab: control
// characters would split the header, and other bytes have no agreed encoding on the wire.
bool is_acceptable_header_value(std::string_view value);

// WinHTTP with SChannel: 5 s connect, 10 s for the whole request including the body, no
// redirects, proxies from the environment. Null when the client cannot be set up.
// Windows only.
std::unique_ptr<HttpClient> build_http_client();

}  // namespace brelmo
