/*
 * Exercises ServiceRestart through a fake request function that records each way it is asked for
 * and, per case, fails to start, starts and does nothing, or starts and sets a flag that Await's
 * `restarted` check reads. The table test checks which ways are asked by the first AskNext and by
 * the time Await returns. The second test has the request itself trigger the stop, as the
 * service's own restart would, and checks that Await ends there.
 */
#include "updater/service_restart.h"

#include <vector>

#include <gtest/gtest.h>

namespace updater {
namespace {

using namespace std::chrono_literals;
using platform::RestartWay;

// What each way does when asked: it cannot start, it starts and does nothing, or it restarts.
enum class Does { kNoStart, kNothing, kRestarts };

TEST(ServiceRestartTest, WaysInTurn) {
  struct Case {
    const char* name;
    Does powerShell, commandInterpreter;
    std::vector<RestartWay> askedFirst;  // by the first AskNext
    bool started;                        // what it answered
    std::vector<RestartWay> asked;       // once Await returned
    bool restarted;
  } cases[] = {
      {"PowerShell restarts", Does::kRestarts, Does::kRestarts, {RestartWay::kPowerShell}, true, {RestartWay::kPowerShell}, true},
      {"PowerShell does nothing", Does::kNothing, Does::kRestarts, {RestartWay::kPowerShell}, true,
       {RestartWay::kPowerShell, RestartWay::kCommandInterpreter}, true},
      {"no PowerShell", Does::kNoStart, Does::kRestarts, {RestartWay::kPowerShell, RestartWay::kCommandInterpreter}, true,
       {RestartWay::kPowerShell, RestartWay::kCommandInterpreter}, true},
      {"neither restarts", Does::kNothing, Does::kNothing, {RestartWay::kPowerShell}, true,
       {RestartWay::kPowerShell, RestartWay::kCommandInterpreter}, false},
      {"neither starts", Does::kNoStart, Does::kNoStart, {RestartWay::kPowerShell, RestartWay::kCommandInterpreter}, false,
       {RestartWay::kPowerShell, RestartWay::kCommandInterpreter}, false},
  };
  for (const auto& c : cases) {
    std::vector<RestartWay> asked;
    bool restarted = false;
    // Each case builds a fresh ServiceRestart with its own `asked` list and flag, so no case sees
    // another's calls.
    ServiceRestart r(
        [&](RestartWay way) -> common::Status {
          asked.push_back(way);
          Does does = way == RestartWay::kPowerShell ? c.powerShell : c.commandInterpreter;
          // A failing Status is a way that cannot start: the "no PowerShell" case expects the same
          // AskNext call to go on to the command interpreter.
          if (does == Does::kNoStart) return common::Fail("não foi possível iniciar");
          // A started way that does nothing clears the flag, so after "neither restarts" Await
          // finds nothing and returns false.
          restarted = does == Does::kRestarts;
          return {};
        },
        30ms);
    EXPECT_EQ(r.AskNext(), c.started) << c.name;
    EXPECT_EQ(asked, c.askedFirst) << c.name;
    EXPECT_EQ(r.Await(std::stop_token(), [&] { return restarted; }), c.restarted) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

// In the service itself, the stop the restart brings ends the wait: no other way is asked.
TEST(ServiceRestartTest, TheStopEndsTheWait) {
  std::vector<RestartWay> asked;
  std::stop_source stop;
  ServiceRestart r(
      [&](RestartWay way) -> common::Status {
        asked.push_back(way);
        // With a ten-minute check, the test only finishes promptly if the stop ends Await rather
        // than the check running out.
        stop.request_stop();
        return {};
      },
      10min);
  ASSERT_TRUE(r.AskNext());
  EXPECT_TRUE(r.Await(stop.get_token()));
  EXPECT_EQ(asked, std::vector<RestartWay>{RestartWay::kPowerShell});
}

}  // namespace
}  // namespace updater
