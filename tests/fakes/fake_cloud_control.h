#pragma once
// Control routes of the fake-cloud program, for tests that drive it from another process:
//   POST /_fake/kiosk-config   body: the kiosk configuration's raw JSON ("" leaves it out)
//   POST /_fake/orders         body: one remote print order, queued for the kiosk
//   GET  /_fake/orders/results {"<order id>": [result bodies, oldest first], ...}
//   GET  /_fake/checkins       {"<client_id>": how many times that check-in arrived, ...}
//   GET  /_fake/manifest       {"rows_served": participants served by manifest pages so far,
//                               "requests": manifest requests so far}
//   POST /_fake/participants   body: {"participant": {...}, "before_now_ms": N}: adds or replaces
//                               one participant, changed N ms before the fake clock (default 0)
//
// Owner: the program's main; the objects must outlive the cloud's serving.

#include "fake_cloud.h"
#include "fake_cloud_manifest.h"
#include "fake_cloud_orders.h"

namespace fake {

void InstallControl(FakeCloud& cloud, ManifestCloud& manifest, OrdersCloud& orders);

}  // namespace fake
