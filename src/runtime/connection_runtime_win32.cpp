#include "preview/frame_pipeline.h"
#include "runtime/connection_runtime.h"
#include "runtime/environment.h"
#include "runtime/frame_sender.h"
#include "runtime/websocket_session.h"
#include "runtime/websocket_transport_win32.h"

namespace brelmo {

void run_connection_runtime(RuntimeConfig config) {
  ConnectionServices services;
  services.clock = system_clock_source();
  services.build_http_client = build_http_client;
  // The link's reads also end when the connection thread is woken.
  StreamOpener open_stream = [wakeup = config.wakeup](const WebSocketTarget& target, MonoTime deadline) {
    Result<std::unique_ptr<ByteStream>, LinkTransportError> stream = open_link_stream(target, deadline, wakeup);
    return stream ? std::move(stream).value() : nullptr;
  };
  services.connect_link = [clock = services.clock, open_stream = std::move(open_stream)](
                              std::string_view base, const Uuid& device_id, std::string_view token) {
    return connect_websocket(base, device_id, token, open_stream, clock);
  };
  services.send_frame = make_frame_sender(take_frame, services.clock);
  services.read_bootstrap_token = [] { return read_environment_secret(kBootstrapTokenVariable); };
  run_connection_runtime_with(std::move(config), services);
}

}  // namespace brelmo
