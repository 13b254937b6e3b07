// What the connection thread is handed at start, and the services it reaches the outside
// world through (the real ones on Windows, fakes in tests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "base/time.h"
#include "base/uuid.h"
#include "base/wakeup.h"
#include "preview/frame_message.h"
#include "runtime/agent_state.h"
#include "runtime/http_client.h"
#include "runtime/registration.h"
#include "runtime/session_link.h"

namespace brelmo {

struct RuntimeConfig {
  RequestReceiver requests;
  SecretBytes device_credential;  // 32 bytes; zeroed when the runtime ends
  Uuid device_id;
  std::filesystem::path data_directory;
  std::string base_address;
  SharedStatePtr state;
  StopFlag stop;
  // Raised by the stop and by every pairing request: the loop's sleeps end on it.
  WakeupPtr wakeup;
  bool http_only = false;  // never try the WebSocket link
};

// Where a preview frame may travel this turn.
struct FrameChannel {
  SessionLink* link = nullptr;  // the connected link; null sends the frame as an HTTP upload
  HttpClient& http;
  std::string_view base_address;
  std::string_view session_token;
  const Uuid& device_id;
  FrameSequence& sequence;  // the session's numbering of frames sent over the link
};

// Takes one frame for the profile, encodes it and sends it over the channel. A frame that
// cannot be taken is Failed.
using FrameSender = std::function<FrameSendResult(bool full_screen, FrameChannel& channel)>;

// Opens and authenticates a WebSocket link for the session; null on any failure.
using LinkConnector =
    std::function<std::unique_ptr<SessionLink>(std::string_view base, const Uuid& device_id, std::string_view token)>;

struct ConnectionServices {
  Clock clock;
  std::function<std::unique_ptr<HttpClient>()> build_http_client;  // null when it cannot be built
  LinkConnector connect_link;
  FrameSender send_frame;
  BootstrapTokenReader read_bootstrap_token;
};

}  // namespace brelmo
