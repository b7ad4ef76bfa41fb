#include "fake_cloud_control.h"

namespace fake {

void InstallControl(FakeCloud& cloud, ManifestCloud& manifest, OrdersCloud& orders) {
  cloud.Route("POST", "/_fake/kiosk-config", [&manifest](const Request& r) {
    manifest.SetKioskConfig(r.body);
    return Reply::JSON({{"success", true}});
  });
  cloud.Route("POST", "/_fake/orders", [&orders](const Request& r) {
    auto order = r.Json();
    if (!order.is_object()) return Reply::Error(400, "pedido deve ser um objeto");
    orders.Offer(std::move(order));
    return Reply::JSON({{"success", true}});
  });
  cloud.Route("GET", "/_fake/orders/results", [&orders](const Request&) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, reports] : orders.Results()) out[id] = reports.bodies;
    return Reply::JSON(out);
  });
}

}  // namespace fake
