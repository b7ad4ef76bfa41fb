// The peers of the kiosk end-to-end tests in one program: the fake cloud (with the event's
// manifest), the fake TCP printer, a store seeded before the agent starts, and a small control
// server through which the node tests read and steer the fakes.
//
//   kiosk-e2e-rig -db FILE -seed FILE.json
//
// The seed: {"event_id", "event_name", "event_location", "kiosk_config": {...},
//            "unpaired": true (the store gets no credentials), "pairing_code" (pairs with the event),
//            "kiosk_map": {...} (the event map the cloud delivers),
//            "participants": [{id, name, document, email, phone, category, qr_code, company,
//                              job_title, checked_in_minutes_ago}]}
// Prints RIG_CLOUD_URL=..., RIG_PRINTER=host:port and RIG_CONTROL=http://... once ready, then
// serves until its standard input closes (the test ended) or SIGTERM. The cloud URL leads through
// a relay that the test can take down (the kiosk loses its internet link) and bring back.
//
// Control routes: GET /printer/jobs, POST /printer/paper?out=1|0, GET /cloud/checkins,
// GET /cloud/registrations (the answers given, by client_id), GET /cloud/requests,
// POST /cloud/down?on=1|0 (connections to the cloud URL refused, open ones cut / passing again),
// POST /cloud/live?event=NAME (the body is the event's data line),
// GET /cloud/live (the agent's live streams: {"open", "connections"}).
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/timefmt.h"
#include "db/store.h"
#include "fake_cloud.h"
#include "fake_cloud_live.h"
#include "fake_cloud_manifest.h"
#include "fake_cloud_outage.h"
#include "fake_cloud_pairing.h"
#include "fake_printer.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "kiosk-e2e-rig: %s\n", why.c_str());
  return 1;
}

// Writes what the agent needs to start paired to this event, and the participants.
int SeedStore(const std::string& dbPath, const json& seed, const std::string& cloudURL, const std::string& token) {
  auto opened = db::InitLocalDB(dbPath);
  if (!opened) return Fail("banco: " + opened.error().Text());
  auto& store = **opened;
  const std::string event = Text(seed, "event_id");
  const std::pair<const char*, std::string> config[] = {
      {"event_id", event},
      {"endpoint_id", "ep-kiosk-e2e"},
      {"token", token},
      {"event_name", Text(seed, "event_name")},
      {"event_location", Text(seed, "event_location")},
      {"central_url", cloudURL},
      {"onboarding_completed", "true"},
      {"kiosk_config", seed.contains("kiosk_config") ? seed["kiosk_config"].dump() : std::string("{}")},
  };
  for (const auto& [k, v] : config) {
    if (seed.value("unpaired", false) && (std::string_view(k) == "endpoint_id" || std::string_view(k) == "token" ||
                                          std::string_view(k) == "event_id"))
      continue;
    if (auto st = store.SaveConfig(k, v); !st) return Fail("config " + std::string(k) + ": " + st.error().Text());
  }
  std::vector<db::ParticipantRecord> rows;
  for (const auto& p : seed.value("participants", json::array())) {
    db::ParticipantRecord r;
    r.ID = Text(p, "id");
    r.EventID = event;
    r.Name = Text(p, "name");
    r.Document = Text(p, "document");
    r.Email = Text(p, "email");
    r.Phone = Text(p, "phone");
    r.Category = Text(p, "category");
    r.QRCode = Text(p, "qr_code");
    r.Company = Text(p, "company");
    r.JobTitle = Text(p, "job_title");
    r.CustomFields = "{}";
    if (p.contains("checked_in_minutes_ago")) {
      r.CheckedIn = true;
      r.CheckinAt = common::Now() - std::chrono::minutes(p["checked_in_minutes_ago"].get<int>());
    }
    rows.push_back(std::move(r));
  }
  auto up = store.UpsertParticipants(event, rows);
  if (!up) return Fail("participantes: " + up.error().Text());
  store.Close();
  return 0;
}

json ManifestRow(const json& p, const std::string& event) {
  json row = {{"id", Text(p, "id")},         {"event_id", event},
              {"name", Text(p, "name")},     {"document", Text(p, "document")},
              {"email", Text(p, "email")},   {"phone", Text(p, "phone")},
              {"category", Text(p, "category")}, {"qr_code", Text(p, "qr_code")},
              {"company", Text(p, "company")},   {"job_title", Text(p, "job_title")},
              {"custom_fields", json::object()}, {"checked_in", 0},
              {"checkin_at", ""},            {"aliases", json::array()}};
  if (p.contains("checked_in_minutes_ago")) {
    row["checked_in"] = 1;
    row["checkin_at"] = common::RFC3339Nano(common::Now() - std::chrono::minutes(p["checked_in_minutes_ago"].get<int>()));
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dbPath, seedPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "-db") dbPath = argv[i + 1];
    if (a == "-seed") seedPath = argv[i + 1];
  }
  if (dbPath.empty() || seedPath.empty()) return Fail("uso: kiosk-e2e-rig -db ARQUIVO -seed ARQUIVO.json");
  json seed;
  try {
    std::ifstream in(seedPath);
    seed = json::parse(in);
  } catch (const std::exception& e) {
    return Fail(std::string("semente: ") + e.what());
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  fake::FakeCloud cloud;
  const std::string event = Text(seed, "event_id");
  fake::ManifestCloud manifest(cloud, event);
  fake::LiveCloud live(cloud);
  live.SetKeepAlive(15s);
  manifest.SetEventInfo(Text(seed, "event_name"), Text(seed, "event_location"));
  if (seed.contains("kiosk_config")) manifest.SetKioskConfig(seed["kiosk_config"].dump());
  if (seed.contains("kiosk_map")) manifest.SetMap(seed["kiosk_map"].dump());
  for (const auto& p : seed.value("participants", json::array())) manifest.Put(ManifestRow(p, event));
  fake::PairingCloud pairing(cloud);
  if (const std::string code = Text(seed, "pairing_code"); !code.empty()) {
    fake::PairingCloud::Code c;
    c.event_id = event;
    pairing.AddCode(code, c);
  }

  fake::CloudOutage link(cloud.Port());

  fakes::FakePrinter::Options popts;
  popts.lifetime = 30min;
  fakes::FakePrinter printer(popts);

  if (int rc = SeedStore(dbPath, seed, link.URL(), cloud.IssueToken(std::chrono::hours(24 * 30))); rc != 0) return rc;

  httplib::Server control;
  control.Get("/printer/jobs", [&](const httplib::Request&, httplib::Response& res) {
    json jobs = json::array();
    for (const auto& j : printer.Jobs()) jobs.push_back({{"bytes", j.bytes}, {"complete", j.complete}});
    res.set_content(jobs.dump(), "application/json");
  });
  control.Post("/printer/paper", [&](const httplib::Request& req, httplib::Response& res) {
    printer.SetPaperOut(req.get_param_value("out") == "1");
    res.set_content("{}", "application/json");
  });
  control.Get("/cloud/checkins", [&](const httplib::Request&, httplib::Response& res) {
    json out = json::object();
    for (const auto& [id, rec] : cloud.Checkins()) out[id] = {{"entry", rec.entry}, {"receipts", rec.receipts}};
    res.set_content(out.dump(), "application/json");
  });
  control.Get("/cloud/registrations", [&](const httplib::Request&, httplib::Response& res) {
    json out = json::object();
    for (const auto& [id, data] : cloud.Registrations()) out[id] = data;
    res.set_content(out.dump(), "application/json");
  });
  control.Post("/cloud/down", [&](const httplib::Request& req, httplib::Response& res) {
    link.SetDown(req.get_param_value("on") == "1");
    res.set_content(json{{"down", link.Down()}}.dump(), "application/json");
  });
  control.Get("/cloud/requests", [&](const httplib::Request&, httplib::Response& res) {
    json out = json::array();
    for (const auto& r : cloud.Requests()) out.push_back({{"method", r.method}, {"path", r.path}});
    res.set_content(out.dump(), "application/json");
  });
  control.Post("/cloud/live", [&](const httplib::Request& req, httplib::Response& res) {
    live.Push(req.get_param_value("event"), req.body);
    res.set_content("{}", "application/json");
  });
  control.Get("/cloud/live", [&](const httplib::Request&, httplib::Response& res) {
    json out = {{"open", live.OpenStreams()}, {"connections", live.Connections().size()}};
    res.set_content(out.dump(), "application/json");
  });
  int controlPort = control.bind_to_any_port("127.0.0.1");
  if (controlPort <= 0) return Fail("porta de controle");
  std::thread serving([&] { control.listen_after_bind(); });

  std::printf("RIG_CLOUD_URL=%s\nRIG_PRINTER=%s\nRIG_CONTROL=http://127.0.0.1:%d\n", link.URL().c_str(),
              printer.Target().c_str(), controlPort);
  std::fflush(stdout);

  // Ends when the test closes our input or asks us to stop.
  std::thread stdinWatch([] {
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  stdinWatch.detach();
  int sig = 0;
  sigwait(&set, &sig);
  control.stop();
  serving.join();
  printer.Stop();
  link.Stop();
  cloud.Stop();
  return 0;
}
