#pragma once
// Every timing constant of the cloud side, the system's values as member initialisers. The agent
// uses the defaults; tests pass shorter ones instead of sleeping. A value of 0 or less in one of
// the synchroniser's options takes its default when the synchroniser is made.

#include <chrono>

namespace cloud {

struct Timing {
  using ms = std::chrono::milliseconds;
  using s = std::chrono::seconds;

  // ---- synchroniser loop ----
  ms Interval = s(15);           // base wait between full cycles
  ms MaxBackoff = s(300);        // ceiling of the wait after failed cycles
  ms PendingBackoffCap = s(30);  // the most a failing loop waits while uploads are pending
  ms TriggerDelay = ms(400);     // push nudge -> push: lets a burst of check-ins go in one batch
  ms PullDelay = ms(250);        // pull nudge -> pull: several nudges make one pull
  ms RediscoverEvery = s(20);    // node re-discovery at most this often while failing

  // ---- requests ----
  ms RequestTimeout = s(30);       // uploads; twice this for manifest pages and the event map
  ms PingTimeout = s(10);          // presence report
  ms RefreshTimeout = s(15);       // token refresh
  ms RefreshWindow = s(24 * 3600); // a token expiring within this is refreshed
  ms LinkProbeTimeout = s(2);      // health probe reported with the ping
  ms PrinterReportTimeout = s(3);  // printer report hook called for the ping

  // ---- manifest, map, kiosk pages, pairing (used by the pull and pairing code) ----
  ms CursorOverlap = s(300);     // the wide reach: saved manifest cursor moved back by this much
  ms CursorWideEvery = s(600);   // how often a pull reaches that far back (and the first of a run)
  ms CursorNearOverlap = s(10);  // a recheck's reach behind the cloud's clock at the last recheck
  ms CursorRecheckEvery = s(10); // how often a pull rechecks; pulls in between read from the cursor
  ms MapEvery = s(300);          // event map fetched at most this often (unless forced)
  ms PictureTimeout = s(5);      // one kiosk-configuration picture download
  ms KioskSessionTimeout = s(15);
  ms PairingTimeout = s(20);
  ms PairingProbeTimeout = s(2);

  // ---- live event stream ----
  ms LiveBackoffStart = s(1);    // first wait after a failed connection
  ms LiveBackoffMax = s(15);     // ceiling of that wait
  ms LiveIdle = s(45);           // a stream silent this long is reconnected
  ms LiveWatchEvery = s(2);      // how often the stream checks for a cloud URL change
  ms LiveNoCredsWait = s(2);     // wait while unpaired
  ms LiveReconnectWait = s(1);   // wait after a stream ended
  ms LiveStableAfter = s(5);     // a stream that ends sooner counts as a failed connection

  // ---- remote print orders ----
  s PrintPollWait = s(20);            // long-poll wait asked of the cloud (whole seconds)
  ms PrintPollSlack = s(10);          // a poll's time limit is its wait plus this
  ms PrintPollSpacing = s(1);         // an empty answer sooner than this waits out the rest
  ms PrintUnpairedWait = s(3);        // how often an unpaired kiosk looks again
  ms PrintBackoffUnit = s(1);         // after n failed polls: 2^min(n,5) of these
  ms PrintBackoffJitter = s(1);       // plus a random part below this
  ms PrintUnauthorizedPause = s(10);  // after a refused credential (renewal is the loop's job)
  ms PrintReportEvery = ms(1500);     // pace of the report passes
  ms PrintProgressEach = s(20);       // least time between two progress reports of one order
  ms PrintReportTimeout = s(10);      // one progress or result call
};

}  // namespace cloud
