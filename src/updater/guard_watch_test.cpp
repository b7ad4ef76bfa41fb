/*
 * Drives GuardWatch through scripted timelines and checks the verdict it gives at every look. Each
 * Case holds the version the swap announced and its Steps in time order. For each case a fresh
 * watch is built with kPrevious as the previous process, the swap at a fixed steady-clock point
 * and the default GuardTiming. Each Step then becomes one GuardLook passed to See, in order, since
 * the watch keeps state between looks. A mismatch names the case and the second of the look.
 */
#include "updater/guard_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace updater {
namespace {

using namespace std::chrono_literals;
using V = GuardVerdict;

constexpr int kPrevious = 100;  // the process that made the swap
constexpr int kNew = 200;       // the service's next process
constexpr int kOther = 300;     // a program of the machine's user
// Not a process id but a marker: when the look is built, a listener of kOwn is replaced by the
// step's own pid, so most steps need not name one.
constexpr int kOwn = -1;        // the health check taken by the service's own process

// One look, `at` seconds after the swap, and the verdict expected for it.
struct Step {
  double at;
  bool previousAlive;
  // The cases use 0 for a look at which the service has no process.
  int pid;  // the service's process
  V verdict;
  // nullopt and an empty string are separate inputs, and the cases use both; the second case
  // expects neither "" nor the previous version to count as the new one.
  std::optional<std::string> health = std::nullopt;
  bool endedWithError = false;
  bool programMissing = false;
  // Defaults to true; a step that sets it false shows the ".old" copy gone, and the case with it
  // expects kLeave.
  bool previousCopy = true;
  bool serviceGone = false;
  int listener = kOwn;  // the process whose socket took the health check
  // Marks an end caused by another process holding the port; the cases expect such ends not to
  // count against the build or its window.
  bool endedPortTaken = false;
};

struct Case {
  const char* what;
  std::string announced;
  std::vector<Step> steps;
};

// Turns a verdict into its name so a mismatch prints readable words; a value with no case here
// gives "?".
const char* Name(V v) {
  switch (v) {
    case V::kWatch: return "watch";
    case V::kAccept: return "accept";
    case V::kLeave: return "leave";
    case V::kRollBack: return "roll back";
  }
  return "?";
}

TEST(GuardWatchTest, Timelines) {
  // In "a first start long after the swap" the first new process is seen at 101 s, is still
  // watched at 165 s and is rolled back at 166 s, so the window counts from that sighting and not
  // from the swap; the "late first start" case answers at 130 s, inside it.
  const Case cases[] = {
      {"an announcement with a leading v is the version the new program answers",
       "v1.4.46",
       {{1, true, kPrevious, V::kWatch, "1.4.45"}, {3, false, 0, V::kWatch}, {4, false, kNew, V::kWatch},
        {10, false, kNew, V::kAccept, "1.4.46"}}},
      {"the answer of the previous program, or an empty one, is not the new version",
       "1.4.46",
       {{1, true, kPrevious, V::kWatch, "1.4.45"}, {5, false, kNew, V::kWatch, ""}, {6, false, kNew, V::kAccept, "1.4.46-rc1"}}},
      // Both restart ways used up (40 s), the last resort's exit, a recovery at its longest delay:
      // the window counts from the first start, not from the swap.
      {"a first start long after the swap has its whole window",
       "1.4.46",
       {{1, true, kPrevious, V::kWatch}, {41, false, 0, V::kWatch, std::nullopt, true}, {101, false, kNew, V::kWatch},
        {165, false, kNew, V::kWatch}, {166, false, kNew, V::kRollBack}}},
      {"a late first start answering in its window is kept",
       "1.4.46",
       {{1, true, kPrevious, V::kWatch}, {41, false, 0, V::kWatch, std::nullopt, true}, {101, false, kNew, V::kWatch},
        {130, false, kNew, V::kAccept, "1.4.46"}}},
      {"the previous program's own end with an error is not a failure of the new one",
       "1.4.46",
       {{0.5, true, kPrevious, V::kWatch}, {1, false, 0, V::kWatch, std::nullopt, true},
        {20, false, 0, V::kWatch, std::nullopt, true}, {60, false, 0, V::kWatch, std::nullopt, true},
        {61, false, kNew, V::kWatch}, {75, false, kNew, V::kAccept, "1.4.46"}}},
      {"a new process seen while the previous one still ends starts the window",
       "1.4.46",
       {{1, true, kNew, V::kWatch}, {65, true, kNew, V::kWatch}, {66, true, kNew, V::kRollBack}}},
      {"no start within its limit after the previous program ended",
       "1.4.46",
       {{1, false, 0, V::kWatch, std::nullopt, true}, {90, false, 0, V::kWatch, std::nullopt, true},
        {91, false, 0, V::kRollBack, std::nullopt, true}}},
      {"a previous program that never ends",
       "1.4.46",
       {{1, true, kPrevious, V::kWatch}, {89, true, kPrevious, V::kWatch}, {90, true, kPrevious, V::kRollBack}}},
      {"a new program ending with an error twice",
       "1.4.46",
       {{1, false, kNew, V::kWatch}, {2, false, 0, V::kWatch, std::nullopt, true}, {6, false, kNew, V::kWatch},
        {9, false, 0, V::kWatch, std::nullopt, true}, {10, false, 0, V::kRollBack, std::nullopt, true}}},
      {"a swap cut between its renames is repaired after one more look",
       "1.4.46",
       {{0.5, true, kPrevious, V::kWatch, std::nullopt, false, true}, {1, true, kPrevious, V::kRollBack, std::nullopt, false, true}}},
      {"a second rename seen at the next look",
       "1.4.46",
       {{0.5, true, kPrevious, V::kWatch, std::nullopt, false, true}, {1, true, kPrevious, V::kWatch},
        {1.5, true, kPrevious, V::kWatch, std::nullopt, false, true}}},
      {"the previous copy gone: another install or update took over",
       "1.4.46",
       {{1, false, kNew, V::kWatch}, {2, false, kNew, V::kLeave, std::nullopt, false, false, false}}},
      {"the service removed",
       "1.4.46",
       {{1, false, 0, V::kLeave, std::nullopt, false, false, true, true}}},
      // Another program on the port naming the version is nobody's word: a build that fails at
      // every start goes back all the same.
      {"the version named on the port by another process",
       "1.4.46",
       {{1, false, kNew, V::kWatch, "1.4.46", false, false, true, false, kOther},
        {2, false, 0, V::kWatch, "1.4.46", true, false, true, false, kOther},
        {6, false, kNew, V::kWatch, "1.4.46", false, false, true, false, kOther},
        {9, false, 0, V::kWatch, "1.4.46", true, false, true, false, kOther},
        {10, false, 0, V::kRollBack, "1.4.46", true, false, true, false, kOther}}},
      {"the version named while the service has no process",
       "1.4.46",
       {{1, false, 0, V::kWatch, "1.4.46", false, false, true, false, 0},
        {2, false, 0, V::kWatch, "1.4.46", false, false, true, false, kNew}}},
      {"the version named by a listener the system could not tell",
       "1.4.46",
       {{1, false, kNew, V::kWatch, "1.4.46", false, false, true, false, 0}, {2, false, kNew, V::kAccept, "1.4.46"}}},
      {"an answer without a version from the service's process",
       "1.4.46",
       {{1, false, kNew, V::kWatch, std::nullopt}, {2, false, kNew, V::kAccept, "1.4.46"}}},
      // Ends for a held port, with the recovery's delays, while the window would have run out
      // twice: the build is not judged by them, and its start once the port is free is kept.
      {"starts that end because another process holds the port",
       "1.4.46",
       {{1, false, kNew, V::kWatch}, {2, false, 0, V::kWatch, std::nullopt, false, false, true, false, kOther, true},
        {7, false, kNew, V::kWatch},
        {8, false, 0, V::kWatch, std::nullopt, false, false, true, false, kOther, true},
        {68, false, 0, V::kWatch, std::nullopt, false, false, true, false, kOther, true},
        {129, false, 0, V::kWatch, std::nullopt, false, false, true, false, kOther, true},
        {140, false, kNew, V::kWatch}, {150, false, kNew, V::kAccept, "1.4.46"}}},
      {"an end for a held port, before any process of the new program was seen, is its start",
       "1.4.46",
       {{1, true, kPrevious, V::kWatch}, {3, false, 0, V::kWatch, std::nullopt, false, false, true, false, 0, true},
        {93, false, 0, V::kWatch, std::nullopt, false, false, true, false, 0, true},
        {158, false, 0, V::kWatch, std::nullopt, false, false, true, false, 0, true}, {160, false, kNew, V::kWatch},
        {222, false, kNew, V::kWatch}, {223, false, kNew, V::kRollBack}}},
      {"a build that crashes once the port is free goes back",
       "1.4.46",
       {{2, false, 0, V::kWatch, std::nullopt, false, false, true, false, kOther, true},
        {7, false, kNew, V::kWatch}, {8, false, 0, V::kWatch, std::nullopt, true},
        {16, false, 0, V::kRollBack, std::nullopt, true}}},
  };
  // Each step's time is an offset in seconds from this fixed point.
  const auto swapped = std::chrono::steady_clock::time_point(1000s);
  for (const auto& c : cases) {
    // Every case uses kPrevious and the default GuardTiming, so the expected seconds hold only for
    // those defaults.
    GuardWatch watch(c.announced, kPrevious, swapped, GuardTiming{});
    for (const auto& s : c.steps) {
      GuardLook look;
      // Seconds as a double become a steady_clock duration, so steps at 0.5 and 1.5 s keep their
      // fraction.
      look.at = swapped + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s.at));
      look.previousAlive = s.previousAlive;
      look.servicePid = s.pid;
      look.healthVersion = s.health;
      look.endedWithError = s.endedWithError;
      look.programMissing = s.programMissing;
      look.previousCopy = s.previousCopy;
      look.serviceGone = s.serviceGone;
      // A listener given as kOther or 0 is passed as it stands; only kOwn follows the step's pid.
      look.healthListener = s.listener == kOwn ? s.pid : s.listener;
      look.endedPortTaken = s.endedPortTaken;
      // Every step is checked, not only the last, so an early accept or roll back fails the case.
      EXPECT_STREQ(Name(watch.See(look)), Name(s.verdict)) << c.what << ", at " << s.at << " s";
    }
  }
}

}  // namespace
}  // namespace updater
