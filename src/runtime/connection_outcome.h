// How a request, a registration attempt or a whole session ended, when it did not succeed.
#pragma once

namespace brelmo {

// Anything that is not plainly one of the first two is Interrupted.
enum class ConnectionOutcome {
  AuthenticationFailed,  // the server refused the device
  SessionRenewal,        // the session token expired or was refused
  Interrupted,
};

}  // namespace brelmo
