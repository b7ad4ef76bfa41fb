/*
 * Checks SyncOptionsFromEnv against a table of values for QUILLORA_SYNC_INTERVAL_MS. The test sets
 * the process environment before each call and unsets it at the end, so later tests see the
 * defaults.
 */
#include "cloud_settings.h"

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace agent {
namespace {

using std::chrono::milliseconds;

TEST(SyncOptionsFromEnv, ShortensTheLoopAndItsBackoffInProportionOnlyForAPlainPositiveNumber) {
  const cloud::Timing defaults;
  struct Row {
    const char* value;  // nullptr: unset
    milliseconds interval, max_backoff, pending_cap;
  } rows[] = {
      {nullptr, defaults.Interval, defaults.MaxBackoff, defaults.PendingBackoffCap},
      {"500", milliseconds(500), milliseconds(10000), milliseconds(1000)},
      {"30000", milliseconds(30000), milliseconds(600000), milliseconds(60000)},
      {"0", defaults.Interval, defaults.MaxBackoff, defaults.PendingBackoffCap},
      {"-5", defaults.Interval, defaults.MaxBackoff, defaults.PendingBackoffCap},
      {"500ms", defaults.Interval, defaults.MaxBackoff, defaults.PendingBackoffCap},
      {"99999999999999999999", defaults.Interval, defaults.MaxBackoff, defaults.PendingBackoffCap},
  };
  for (const auto& r : rows) {
    // Each row sets or clears the variable itself, so no row inherits the previous row's value.
    if (r.value) platform::SetEnv("QUILLORA_SYNC_INTERVAL_MS", r.value);
    else platform::UnsetEnv("QUILLORA_SYNC_INTERVAL_MS");
    const cloud::Timing t = SyncOptionsFromEnv().timing;
    const char* what = r.value ? r.value : "(unset)";
    EXPECT_EQ(t.Interval, r.interval) << what;
    EXPECT_EQ(t.MaxBackoff, r.max_backoff) << what;
    EXPECT_EQ(t.PendingBackoffCap, r.pending_cap) << what;
    // TriggerDelay is not scaled with the interval, so it must stay at its default for every row,
    // accepted or refused.
    EXPECT_EQ(t.TriggerDelay, defaults.TriggerDelay) << what;
  }
  platform::UnsetEnv("QUILLORA_SYNC_INTERVAL_MS");
}

}  // namespace
}  // namespace agent
