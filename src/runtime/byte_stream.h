// The byte transport under the WebSocket link: a TCP socket, a TLS stream over it, or a
// buffer in tests. Only the connection thread uses one, so nothing here is synchronised.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/time.h"

namespace brelmo {

// Once bytes are coming in, a read hands back control within this long even when they do
// not yet make up anything whole (a TLS record, a WebSocket message): a server that trickles
// or floods bytes must not hold the session loop, whose heartbeats and checks wait on it.
// What was read so far is kept for the next read.
inline constexpr std::chrono::milliseconds kReadBurstLimit{30};

enum class StreamStatus {
  Data,     // `size` bytes (at least one) were stored
  Timeout,  // the deadline passed with nothing to hand out; the stream is still usable
  Yielded,  // gave up before the deadline: the waiting thread was woken, or bytes kept coming
            // for kReadBurstLimit without completing anything; still usable, read again to go on
  Closed,   // the peer ended the stream in order
  Error,    // the stream is broken
};

struct StreamRead {
  StreamStatus status = StreamStatus::Error;
  std::size_t size = 0;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Waits until `deadline` at most for at least one byte.
  virtual StreamRead read_some(std::span<std::uint8_t> buffer, MonoTime deadline) = 0;

  // Sends every byte or fails, within the write time-out for the whole call; after a failure
  // the stream must not be used again.
  virtual bool write_all(std::span<const std::uint8_t> bytes) = 0;

  virtual void set_write_timeout(std::chrono::milliseconds timeout) = 0;
};

}  // namespace brelmo
