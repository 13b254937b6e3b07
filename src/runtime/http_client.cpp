#include "runtime/http_client.h"

namespace brelmo {

bool is_acceptable_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

ExchangeStep send_until_headers(const ExchangeSteps& steps) {
  bool declined = false;
  while (true) {
    ExchangeStep step = steps.send();
    if (step.outcome == ExchangeStep::Outcome::Done) step = steps.receive();
    const bool asks_for_certificate =
        step.outcome == ExchangeStep::Outcome::Failed && step.error == kClientCertificateNeeded;
    if (!asks_for_certificate || declined) return step;
    declined = true;
    if (!steps.declare_no_client_certificate()) return step;
  }
}

}  // namespace brelmo
