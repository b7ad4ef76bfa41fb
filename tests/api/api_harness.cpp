#include "api_harness.h"

#include "cloud/cloud_trust.h"
#include "common/text.h"
#include "http/test_client.h"

namespace apitest {

testsupport::Child StartAgent(const std::string& db_path, int port) {
  testsupport::SpawnOptions o;
  o.env = {{"AGENT_KEY", kKey}, {"QUILLORA_DISCOVERY", "off"}};
  return testsupport::Child(QUILLORA_AGENT_BIN,
                            {"-port", std::to_string(port), "-db", db_path, "-no-browser", "-printer", "127.0.0.1:9"},
                            o);
}

std::string Answer::Header(std::string_view name) const {
  std::string lname = common::AsciiLower(name) + ":";
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (common::AsciiLower(head.substr(pos, lname.size())) == lname) {
      size_t end = head.find("\r\n", pos);
      return std::string(common::TrimSpace(head.substr(pos + lname.size(), end - pos - lname.size())));
    }
  }
  return {};
}

Answer Call(uint16_t port, std::string_view method, std::string_view target, std::string_view body,
            const std::map<std::string, std::string>& headers) {
  http::testing::RawClient c(port);
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : headers) {
    if (common::EqualFoldAscii(k, "Host")) has_host = true;
    if (!v.empty() || !common::EqualFoldAscii(k, "Host")) req += k + ": " + v + "\r\n";
  }
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  req += "Connection: close\r\n";
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  c.Send(req);
  c.WaitClosed(std::chrono::seconds(60));  // a sanitizer build reads a large body slowly
  Answer a;
  const std::string& all = c.Received();
  size_t end = all.find("\r\n\r\n");
  if (all.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(all.substr(9, 3));
  a.head = all.substr(0, end);
  a.body = all.substr(end + 4);
  a.json = nlohmann::json::parse(a.body, nullptr, false);
  return a;
}

Harness::Harness(std::string listen, std::function<void(api::Deps&)> tweak) {
  db_path_ = dir_ / "agent.db";
  auto store = db::InitLocalDB(db_path_);
  EXPECT_TRUE(store.has_value());
  store_ = std::move(*store);
  EXPECT_TRUE(store_->SaveConfig("event_id", "ev1").has_value());
  printers_ = printer::NewManager("Zebra");
  queue_ = printer::NewQueue(*store_, sender_, *printers_);
  client_ = std::make_unique<cloud::Client>("http://127.0.0.1:9");
  cloud::NameCloudURL("http://127.0.0.1:9", cloud::NamedBy::kSettings);  // a named cloud that is down
  syncer_ = std::make_unique<cloud::Syncer>(store_.get(), client_.get());
  api::Deps d;
  d.Store = store_.get();
  d.Queue = queue_.get();
  d.Printers = printers_.get();
  d.Syncer = syncer_.get();
  d.AgentKey = kKey;
  d.AllowedOrigins = {"https://painel.example.org", "https://*.parceiro.example"};
  d.Version = "9.9.9";
  d.timing.live_ping = std::chrono::milliseconds(300);
  if (tweak) tweak(d);
  auto s = api::Server::New(std::move(d));
  EXPECT_TRUE(s.has_value());
  server_ = std::move(*s);
  auto port = server_->Listen(listen + ":0");
  EXPECT_TRUE(port.has_value()) << (port ? "" : port.error().Text());
  port_ = port.value_or(0);
  serving_ = std::thread([this] { EXPECT_TRUE(server_->Serve().has_value()); });
}

Harness::~Harness() {
  server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  serving_.join();
  syncer_->Stop();
  server_.reset();
  queue_.reset();
  store_->Close();
}

void Harness::AddParticipant(const std::string& id, const std::string& name, const std::string& qr,
                             const std::string& document, const std::string& event) {
  db::ParticipantRecord p;
  p.ID = id;
  p.EventID = event;
  p.Name = name;
  p.QRCode = qr;
  p.Document = document;
  p.Category = "Visitante";
  auto r = store_->UpsertParticipants(event, {p});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Applied, 1);
}

}  // namespace apitest
