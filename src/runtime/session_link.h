// What the session loop needs of its WebSocket link, as an interface so the loop runs
// against a scripted link in tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brelmo {

enum class LinkEventKind {
  Text,     // a complete text message
  Control,  // a ping or pong frame (pongs owed are sent by flush)
  Binary,   // a binary message, which the agent ignores
  Nothing,  // nothing arrived within the poll interval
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

  // Waits at most the poll interval.
  virtual LinkEvent read() = 0;
  virtual bool send_text(std::string_view text) = 0;
  virtual bool send_binary(std::span<const std::uint8_t> bytes) = 0;
  // Sends the pong frames owed for received pings.
  virtual bool flush() = 0;
  // A close frame without status code, only when the agent stops; drop the link after it.
  virtual void send_close() = 0;
};

}  // namespace brelmo
