// An HttpClient for tests: answers by path from scripted queues or per-path defaults, takes
// time on a ManualClock, and records every request it was given.
#pragma once

#include <chrono>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/http_client.h"
#include "support/manual_clock.h"

namespace brelmo::testing {

struct FakeAnswer {
  int status = 200;
  std::string body = "{}";
  std::optional<HttpFailure> failure;  // set: no status at all
  BodyRead body_read = BodyRead::Complete;
  std::chrono::milliseconds takes{0};  // how long the request lasts on the clock
};

inline FakeAnswer answer(int status, std::string body = "{}") {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}
inline FakeAnswer no_answer(HttpFailureKind kind = HttpFailureKind::NoResponse) {
  FakeAnswer a;
  a.failure = HttpFailure{kind};
  return a;
}

struct RecordedRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::string path;   // the URL's path after the base address, without the query
  std::string query;  // without the "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds at{0};  // clock time since its creation when the request started

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

class FakeHttpClient final : public HttpClient {
 public:
  FakeHttpClient(ManualClock& clock, std::string base) : clock_(clock), base_(std::move(base)) {}

  // Queues answers for one path (e.g. "/api/agent/heartbeat"), used before its default.
  void script(const std::string& path, FakeAnswer a, int times = 1) {
    for (int i = 0; i < times; ++i) scripted_[path].push_back(a);
  }
  void set_default(const std::string& path, FakeAnswer a) { defaults_[path] = std::move(a); }

  Result<HttpResponse, HttpFailure> send(HttpRequest request) override {
    RecordedRequest record;
    record.method = request.method;
    record.url = request.url;
    std::string rest = request.url.substr(std::min(base_.size(), request.url.size()));
    if (const auto q = rest.find('?'); q != std::string::npos) {
      record.query = rest.substr(q + 1);
      rest.resize(q);
    }
    record.path = rest;
    for (const HttpHeader& h : request.headers) record.headers.emplace_back(h.name, std::string(h.value.view()));
    record.body.assign(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    record.at = clock_.elapsed();
    if (on_request) on_request(record);
    requests.push_back(record);

    FakeAnswer a = defaults_.count(record.path) != 0 ? defaults_[record.path] : FakeAnswer{};
    if (auto queued = scripted_.find(record.path); queued != scripted_.end() && !queued->second.empty()) {
      a = queued->second.front();
      queued->second.pop_front();
    }
    clock_.advance(a.takes);
    if (a.failure) return fail(*a.failure);
    HttpResponse response;
    response.status = a.status;
    if (request.read_body && a.status >= 200 && a.status <= 299) {
      response.body_read = a.body_read;
      response.body = SecretBytes(reinterpret_cast<const std::uint8_t*>(a.body.data()), a.body.size());
    }
    return response;
  }

  std::vector<RecordedRequest> to(std::string_view path) const {
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& r : requests) {
      if (r.path == path) matching.push_back(r);
    }
    return matching;
  }

  std::vector<RecordedRequest> requests;
  // Runs as each request arrives, before it is answered (e.g. to look at the shared state).
  std::function<void(const RecordedRequest&)> on_request;

 private:
  ManualClock& clock_;
  std::string base_;
  std::map<std::string, std::deque<FakeAnswer>> scripted_;
  std::map<std::string, FakeAnswer> defaults_;
};

// Lets a runtime own "its" client while the test keeps the fake.
class ForwardingHttpClient final : public HttpClient {
 public:
  explicit ForwardingHttpClient(HttpClient& target) : target_(target) {}
  Result<HttpResponse, HttpFailure> send(HttpRequest request) override { return target_.send(std::move(request)); }

 private:
  HttpClient& target_;
};

}  // namespace brelmo::testing
