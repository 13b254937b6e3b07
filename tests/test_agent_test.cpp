/*
 * Checks format_test_status_line, which renders an AgentState as one JSON object with six keys in
 * byte order; an unset error or pairing code becomes null, an unset device id or transport an
 * empty string.
 */
#include "test_agent.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(TestStatusLine, ListsSixKeysInByteOrderWithNullsForAbsentValues) {
  AgentState state;
  state.device_id_text = "3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10";
  state.transport = "WSS";
  state.connected = true;
  EXPECT_EQ(format_test_status_line(state),
            R"({"connected":true,"deviceId":"3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10","error":null,)"
            R"("pairingCode":null,"preview":false,"transport":"WSS"})");
}

// Quotes and newlines are escaped, non-ASCII letters pass through as raw UTF-8, and only the code
// of the pairing code appears.
TEST(TestStatusLine, CarriesErrorAndCodeEscapedAsJson) {
  AgentState state;
  state.identity_error = "Uszkodzony plik \"tożsamości\"\n";
  state.pairing_code = PairingCode{"AB12-CD34", UtcTime{}};
  state.preview_active = true;
  EXPECT_EQ(format_test_status_line(state),
            "{\"connected\":false,\"deviceId\":\"\",\"error\":\"Uszkodzony plik \\\"to\xC5\xBCsamo\xC5\x9B"
            "ci\\\"\\n\","
            "\"pairingCode\":\"AB12-CD34\",\"preview\":true,\"transport\":\"\"}");
}

}  // namespace
}  // namespace brelmo
