#include "runtime/agent_core.h"

#include <gtest/gtest.h>

#include "support/temp_directory.h"

namespace brelmo {
namespace {

// A core dropped without stop_agent (an early return, an exception) must not leave joinable
// threads behind, which would end the program.
TEST(AgentCore, DestroyedWhileRunningStopsAndJoinsItsThreads) {
  testing::TempDirectory data;
  StopFlag stop;
  {
    // Nothing listens on the discard port: the connection thread is retrying when the core goes.
    const AgentCore core = start_agent(data.path(), "http://127.0.0.1:9", true);
    ASSERT_TRUE(core.connection_thread.joinable());
    ASSERT_TRUE(core.sampler_thread.joinable());
    stop = core.stop;
  }
  EXPECT_TRUE(stop->load());
}

}  // namespace
}  // namespace brelmo
