// Feeds arbitrary server bytes to the WebSocket receiver and the handshake reader, cut into
// fragments of random size with read time-outs between them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <deque>
#include <vector>

#include "base/utf.h"
#include "runtime/websocket.h"

namespace {

using namespace brelmo;

// A scripted server. Reads follow steps in order, writes are recorded or refused, and once the
// script runs out every read returns end.
class FuzzStream final : public ByteStream {
 public:
  struct Step {
    bool timeout = false;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Step> steps;
  StreamStatus end = StreamStatus::Closed;
  bool fail_writes = false;
  std::vector<std::uint8_t> written;

  // Copies at most the buffer's size. Whatever is left of a step stays at the front for the next
  // read, so one fragment can be delivered over several reads.
  StreamRead read_some(std::span<std::uint8_t> buffer, MonoTime) override {
    if (steps.empty()) return {end, 0};
    Step& step = steps.front();
    // A timeout step is used once and hands over no bytes.
    if (step.timeout) {
      steps.pop_front();
      return {StreamStatus::Timeout, 0};
    }
    const std::size_t n = std::min(buffer.size(), step.bytes.size());
    std::copy_n(step.bytes.begin(), n, buffer.begin());
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (step.bytes.empty()) steps.pop_front();
    return {StreamStatus::Data, n};
  }
  bool write_all(std::span<const std::uint8_t> bytes) override {
    if (fail_writes) return false;
    written.insert(written.end(), bytes.begin(), bytes.end());
    return true;
  }
  void set_write_timeout(std::chrono::milliseconds) override {}
};

void check(bool condition) {
  if (!condition) std::abort();
}

// The rest of the input, cut into fragments and time-outs chosen by the input itself.
void script(FuzzedDataProvider& data, FuzzStream& stream) {
  while (data.remaining_bytes() > 0) {
    if (data.ConsumeIntegralInRange<int>(0, 7) == 0) stream.steps.push_back({true, {}});
    const auto size = data.ConsumeIntegralInRange<std::size_t>(1, 300);
    stream.steps.push_back({false, data.ConsumeBytes<std::uint8_t>(size)});
  }
  // Chooses whether the stream ends as closed or as an error once the script is used up.
  stream.end = data.ConsumeBool() ? StreamStatus::Closed : StreamStatus::Error;
}

void fuzz_frames(FuzzedDataProvider& data) {
  // Bit 0 picks whether writes fail. Bits 2 to 31, two at a time, pick the action for each turn.
  const auto actions = data.ConsumeIntegral<std::uint32_t>();
  auto owned = std::make_unique<FuzzStream>();
  // The raw pointer is used only to set up the stream before ownership moves into the WebSocket.
  FuzzStream* stream = owned.get();
  stream->fail_writes = (actions & 1) != 0;
  script(data, *stream);
  WebSocket link = websocket_over(std::move(owned));
  link.now = [] { return MonoTime{}; };  // a fixed clock keeps each input's run repeatable

  for (unsigned turn = 0; turn < 100000; ++turn) {
    // Turn t reads bits 2(t mod 15) + 2 and the bit after. For example, turn 0 reads bits 2–3,
    // turn 14 reads bits 30–31, and turn 15 is back at bits 2–3. 1 flushes, 2 sends a pong, and 0
    // or 3 do nothing.
    switch ((actions >> (2 * (turn % 15) + 2)) & 3) {
      case 1: websocket_flush(link); break;
      case 2: websocket_send_text(link, "{\"type\":\"pong\"}"); break;
      default: break;
    }
    const WebSocketEvent event = websocket_read(link, MonoTime::max());
    switch (event.kind) {
      // Text must be valid UTF-8 and, through the fall-through, must also respect the message size
      // limit.
      case WebSocketEventKind::Text: check(is_valid_utf8(event.payload)); [[fallthrough]];
      case WebSocketEventKind::Binary: check(event.payload.size() <= kMaxIncomingMessage); break;
      case WebSocketEventKind::Ping:
      case WebSocketEventKind::Pong: check(event.payload.size() <= kMaxControlPayload); break;
      case WebSocketEventKind::Close:
      case WebSocketEventKind::Failed:
        // After Close or Failed the link must be Closed, and every further read must report
        // Failed.
        check(link.state == WebSocketState::Closed);
        check(websocket_read(link, MonoTime::max()).kind == WebSocketEventKind::Failed);
        return;
      case WebSocketEventKind::Timeout:
      case WebSocketEventKind::Yielded: break;
    }
    // Checked on every turn: buffered input never exceeds one largest frame plus a fixed margin.
    check(link.inbox.size() <= 14 + kMaxIncomingFrame + 4096);
  }
}

void fuzz_handshake(FuzzedDataProvider& data) {
  // Can be up to 16 bytes longer than the allowed head, so the size limit itself is exercised.
  const std::string head = data.ConsumeRandomLengthString(kMaxHandshakeResponseHead + 16);
  (void)check_handshake_response(head, "dGhlIHNhbXBsZSBub25jZQ==");

  FuzzStream stream;
  script(data, stream);
  // The remaining input plays the server's reply. An accepted response head must stay within the
  // limit.
  const auto result =
      perform_client_handshake(stream, *parse_websocket_url("ws://localhost:1/ws/agent"), MonoTime::max());
  if (result) check(result->size() <= kMaxHandshakeResponseHead);
}

void fuzz_url(FuzzedDataProvider& data) {
  const std::string url = data.ConsumeRemainingBytesAsString();
  if (const auto target = parse_websocket_url(url)) {
    // Any accepted URL has a host and a resource starting with '/', and can be turned into a
    // handshake request.
    check(!target->host.empty() && target->resource.starts_with('/'));
    (void)build_handshake_request(*target, "dGhlIHNhbXBsZSBub25jZQ==");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  // Selector 0 fuzzes the handshake and 1 the URL parser. The other six values go to frames, so
  // most inputs drive the frame reader.
  switch (data.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: fuzz_handshake(data); break;
    case 1: fuzz_url(data); break;
    default: fuzz_frames(data); break;
  }
  return 0;
}
