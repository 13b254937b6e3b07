// Sends one request with the agent's WinHTTP client and prints what came back as one JSON
// line, so end-to-end tests can hold the client against the test server and a fake proxy.
//   http_probe.exe METHOD URL [--header NAME VALUE]... [--body TEXT] [--no-body]
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/handle_win32.h"
#include "base/utf_win32.h"
#include "runtime/http_client.h"

namespace {

// Turns each body-read result into its enumerator name for the JSON "bodyRead" field; "?" is
// returned for any value outside the listed cases.
const char* body_read_name(brelmo::BodyRead read) {
  switch (read) {
    case brelmo::BodyRead::NotRead: return "NotRead";
    case brelmo::BodyRead::Complete: return "Complete";
    case brelmo::BodyRead::TooLong: return "TooLong";
    case brelmo::BodyRead::Failed: return "Failed";
  }
  return "?";
}

// Gives the JSON "failure" field its enumerator name, with "?" for any value outside the three
// listed kinds.
const char* failure_name(brelmo::HttpFailureKind kind) {
  switch (kind) {
    case brelmo::HttpFailureKind::InvalidRequest: return "InvalidRequest";
    case brelmo::HttpFailureKind::Timeout: return "Timeout";
    case brelmo::HttpFailureKind::NoResponse: return "NoResponse";
  }
  return "?";
}

}  // namespace

int main() {
  int argc = 0;
  // The wide command line keeps non-ASCII URLs and header values intact until to_utf8 converts
  // them, and the guard frees the array on every return below.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const brelmo::UniqueLocalMemory arguments(reinterpret_cast<HLOCAL>(argv));
  if (argv == nullptr) return 2;
  if (argc < 3) {
    std::fputs("usage: http_probe METHOD URL [--header NAME VALUE]... [--body TEXT] [--no-body]\n", stderr);
    return 2;
  }
  brelmo::HttpRequest request;
  // The method is compared exactly and case-sensitively, so anything but "POST", such as "post" or
  // "PUT", sends a GET.
  request.method = brelmo::to_utf8(argv[1]) == "POST" ? brelmo::HttpMethod::Post : brelmo::HttpMethod::Get;
  request.url = brelmo::to_utf8(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const std::string option = brelmo::to_utf8(argv[i]);
    // An option without enough arguments after it, such as a trailing "--header NAME", is skipped
    // rather than rejected, and so is any unknown option.
    if (option == "--header" && i + 2 < argc) {
      request.headers.push_back({brelmo::to_utf8(argv[i + 1]), brelmo::SecretText(brelmo::to_utf8(argv[i + 2]))});
      i += 2;
    } else if (option == "--body" && i + 1 < argc) {
      // A later --body replaces an earlier one.
      const std::string body = brelmo::to_utf8(argv[++i]);
      request.body = brelmo::SecretBytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    } else if (option == "--no-body") {
      request.read_body = false;
    }
  }
  nlohmann::json out;
  auto client = brelmo::build_http_client();
  if (!client) {
    out["outcome"] = "no client";
  } else {
    // Only the send call is timed, so building the client is not part of elapsedMs.
    const auto started = std::chrono::steady_clock::now();
    auto result = client->send(std::move(request));
    out["elapsedMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (result) {
      out["outcome"] = "response";
      out["status"] = result->status;
      out["bodyRead"] = body_read_name(result->body_read);
      out["bodyLength"] = result->body.size();
      out["body"] = std::string(reinterpret_cast<const char*>(result->body.data()), result->body.size());
    } else {
      out["outcome"] = "failure";
      out["failure"] = failure_name(result.error().kind);
      out["osCode"] = result.error().os_code;
    }
  }
  // The replace handler turns invalid UTF-8 in a binary body into replacement characters instead
  // of throwing, so the probe always prints its one line and exits 0; the outcome is carried in
  // the JSON rather than in the exit code.
  const std::string line = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}
