// The byte transport under the WebSocket link: a TCP socket, a TLS stream over it, or a
// buffer in tests. Only the connection thread uses one, so nothing here is synchronised.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brelmo {

enum class StreamStatus {
  Data,     // `size` bytes (at least one) were stored
  Timeout,  // nothing arrived within the read time-out; the stream is still usable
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

  // Waits up to the read time-out for at least one byte.
  virtual StreamRead read_some(std::span<std::uint8_t> buffer) = 0;

  // Sends every byte or fails; after a failure the stream must not be used again.
  virtual bool write_all(std::span<const std::uint8_t> bytes) = 0;

  virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
};

}  // namespace brelmo
