#include "cloud/answers.h"

#include "common/json_read.h"

namespace cloud {
namespace {

const common::Error kNotJSON{"JSON inválido"};

template <class T>
common::Result<T> Done(const common::JsonFields& f, T value) {
  if (!f.ok()) return common::Fail(f.failure());
  return value;
}

}  // namespace

common::Result<RefreshAnswer> DecodeRefreshAnswer(std::string_view body) {
  auto doc = common::ParseJSON(body);
  if (!doc) return common::Fail(kNotJSON);
  RefreshAnswer a;
  common::JsonFields root(*doc);
  a.success = root.Bool("success");
  const nlohmann::json* data = root.Object("data");
  if (!root.ok() || data == nullptr) return Done(root, a);
  common::JsonFields d(*data, "data");
  a.token = d.Text("token");
  return Done(d, a);
}

common::Result<SyncAnswer> DecodeSyncAnswer(std::string_view body) {
  auto doc = common::ParseJSON(body);
  if (!doc) return common::Fail(kNotJSON);
  SyncAnswer a;
  common::JsonFields root(*doc);
  a.success = root.Bool("success");
  a.error = root.Text("error");
  const nlohmann::json* data = root.Object("data");
  if (!root.ok() || data == nullptr) return Done(root, a);
  common::JsonFields d(*data, "data");
  const nlohmann::json* results = d.Array("results");
  if (!d.ok() || results == nullptr) return Done(d, a);
  for (const auto& item : *results) {
    common::JsonFields r(item, "data.results");
    SyncResult res{r.Text("client_id"), r.Text("status"), r.Text("error")};
    if (!r.ok()) return common::Fail(r.failure());
    if (!item.is_null()) a.results.push_back(std::move(res));
  }
  return a;
}

common::Result<KioskPageAnswer> DecodeKioskPageAnswer(std::string_view body) {
  auto doc = common::ParseJSON(body);
  if (!doc) return common::Fail(kNotJSON);
  KioskPageAnswer a;
  common::JsonFields root(*doc);
  a.success = root.Bool("success");
  const nlohmann::json* data = root.Object("data");
  if (!root.ok() || data == nullptr) return Done(root, a);
  common::JsonFields d(*data, "data");
  a.url = d.Text("url");
  a.checkin_url = d.Text("checkin_url");
  a.register_url = d.Text("register_url");
  a.origin = d.Text("origin");
  a.published = d.Bool("published");
  a.expires_at = d.Text("expires_at");
  return Done(d, a);
}

common::Result<PairingAnswer> DecodePairingAnswer(std::string_view body) {
  auto doc = common::ParseJSON(body);
  if (!doc) return common::Fail(kNotJSON);
  if (!doc->is_object()) return common::Fail("a resposta não é um objeto JSON");
  PairingAnswer a;
  common::JsonFields root(*doc);
  a.success = root.Bool("success");
  a.error = root.Text("error");
  const nlohmann::json* data = root.Object("data");
  if (!root.ok() || data == nullptr) return Done(root, a);
  common::JsonFields d(*data, "data");
  a.endpoint_id = d.Text("endpoint_id");
  a.tenant_id = d.Text("tenant_id");
  a.event_id = d.Text("event_id");
  a.event_name = d.Text("event_name");
  a.name = d.Text("name");
  a.kind = d.Text("kind");
  a.token = d.Text("token");
  a.edge_url = d.Text("edge_url");
  const nlohmann::json* pops = d.Array("pops");
  if (!d.ok() || pops == nullptr) return Done(d, a);
  for (const auto& item : *pops) {
    common::JsonFields p(item, "data.pops");
    PoP pop{p.Text("url"), p.Text("pop_id"), p.Text("public_key"), p.Text("name"), p.Text("region")};
    if (!p.ok()) return common::Fail(p.failure());
    if (!item.is_null()) a.pops.push_back(std::move(pop));
  }
  return a;
}

}  // namespace cloud
