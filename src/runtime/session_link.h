// What the session loop needs of its WebSocket link, as an interface so the loop runs
// against a scripted link in tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/time.h"

namespace brelmo {

enum class LinkEventKind {
  Text,     // a complete text message
  Control,  // a ping or pong frame (pongs owed are sent by flush)
  Binary,   // a binary message, which the agent ignores
  Nothing,  // nothing arrived before the deadline, or the read gave back control early
  Lost,     // a close frame or a read error: the link is gone
};

struct LinkEvent {
  LinkEventKind kind = LinkEventKind::Nothing;
  std::string text;  // Text only
};

class SessionLink {
 public:
  // Destroying a link drops its connection without a close frame.
  virtual ~SessionLink() = default;

  // Waits until `deadline` at most; returns early when the connection thread is woken (a
  // pairing request, the stop) and soon after bytes start coming in, complete or not.
  virtual LinkEvent read(MonoTime deadline) = 0;
  virtual bool send_text(std::string_view text) = 0;
  virtual bool send_binary(std::span<const std::uint8_t> bytes) = 0;
  // Sends the pong frames owed for received pings.
  virtual bool flush() = 0;
  // A close frame without status code, only when the agent stops; drop the link after it.
  virtual void send_close() = 0;
};

}  // namespace brelmo
