#include "preview/frame_pipeline.h"
#include "runtime/connection_runtime.h"
#include "runtime/environment.h"
#include "runtime/frame_sender.h"
#include "runtime/websocket_session.h"
#include "runtime/websocket_transport_win32.h"

namespace brelmo {
namespace {

std::unique_ptr<ByteStream> open_stream(const WebSocketTarget& target) {
  Result<std::unique_ptr<ByteStream>, LinkTransportError> stream = open_link_stream(target);
  if (!stream) return nullptr;
  return std::move(stream).value();
}

}  // namespace

void run_connection_runtime(RuntimeConfig config) {
  ConnectionServices services;
  services.clock = system_clock_source();
  services.build_http_client = build_http_client;
  services.connect_link = [clock = services.clock](std::string_view base, const Uuid& device_id,
                                                   std::string_view token) {
    return connect_websocket(base, device_id, token, open_stream, clock);
  };
  services.send_frame = make_frame_sender(take_frame, services.clock);
  services.read_bootstrap_token = [] { return read_environment_secret(kBootstrapTokenVariable); };
  run_connection_runtime_with(std::move(config), services);
}

}  // namespace brelmo
