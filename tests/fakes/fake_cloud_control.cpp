/*
 * Adds test-control routes to the cloud that forward to the manifest and orders objects, or report
 * their counters. Each handler captures these objects by reference.
 */
#include "fake_cloud_control.h"

namespace fake {

void InstallControl(FakeCloud& cloud, ManifestCloud& manifest, OrdersCloud& orders) {
  cloud.Route("POST", "/_fake/kiosk-config", [&manifest](const Request& r) {
    manifest.SetKioskConfig(r.body);
    return Reply::JSON({{"success", true}});
  });
  cloud.Route("POST", "/_fake/orders", [&orders](const Request& r) {
    auto order = r.Json();
    // A body that is not a JSON object gets a 400, and nothing is queued.
    if (!order.is_object()) return Reply::Error(400, "pedido deve ser um objeto");
    orders.Offer(std::move(order));
    return Reply::JSON({{"success", true}});
  });
  cloud.Route("GET", "/_fake/manifest", [&cloud, &manifest](const Request&) {
    return Reply::JSON({{"rows_served", manifest.RowsServed()},
                        {"requests", cloud.Count("GET", "/api/v1/events/" + manifest.EventID() + "/manifest")}});
  });
  cloud.Route("POST", "/_fake/participants", [&manifest](const Request& r) {
    auto j = r.Json();
    if (!j.is_object() || !j.contains("participant") || !j["participant"].is_object() ||
        !j["participant"].contains("id") || !j["participant"]["id"].is_string())
      return Reply::Error(400, "participant com id é obrigatório");
    int64_t ago = 0;
    // A missing or non-integer before_now_ms leaves the offset at 0.
    if (j.contains("before_now_ms") && j["before_now_ms"].is_number_integer()) ago = j["before_now_ms"].get<int64_t>();
    manifest.Put(j["participant"], std::chrono::milliseconds(ago));
    return Reply::JSON({{"success", true}});
  });
  cloud.Route("GET", "/_fake/checkins", [&cloud](const Request&) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, rec] : cloud.Checkins()) out[id] = rec.receipts;
    return Reply::JSON(out);
  });
  cloud.Route("GET", "/_fake/orders/results", [&orders](const Request&) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, reports] : orders.Results()) out[id] = reports.bodies;
    return Reply::JSON(out);
  });
}

}  // namespace fake
