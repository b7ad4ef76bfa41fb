#pragma once
// The agent's API serving a store file, for the API benchmarks: the real print queue (not started,
// so jobs stay queued) and printer manager, on a loopback port.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "api/server.h"
#include "common/log.h"
#include "printer/print_queue.h"
#include "printer/printer_manager.h"
#include "printer/tcp_sender.h"
#include "store_bench_support.h"

namespace apibench {

// This process's resident memory, in KiB (0 when it cannot be read).
inline long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

// This process's threads.
inline int ThreadCount() {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    n++;
  return n;
}

struct ApiEnv {
  storebench::TempDir dir;
  std::unique_ptr<db::LocalStore> store;
  printer::TCPSender sender;
  std::unique_ptr<printer::Manager> printers;
  std::unique_ptr<printer::Queue> queue;
  std::unique_ptr<api::Server> server;
  std::thread serving;
  uint16_t port = 0;
  std::string key = "bench-agent-key-0123456789";

  // `prepare` changes the store file of `participants` before the agent opens it; `tweak` the
  // server's dependencies before it is built.
  ApiEnv(int participants, const std::string& printer_target, const std::function<void(const std::string&)>& prepare,
         const std::function<void(api::Deps&)>& tweak = {}) {
    common::SetConsoleLogging(false);  // the access line is still formatted for every request
    const std::string file = dir.File("agent.db");
    storebench::MakeStoreFile(file, participants);
    if (prepare) prepare(file);
    store = std::move(*db::InitLocalDB(file));
    (void)store->SaveConfig("event_id", "ev1");
    printers = printer::NewManager(printer_target);
    queue = printer::NewQueue(*store, sender, *printers);
    api::Deps d;
    d.Store = store.get();
    d.Queue = queue.get();
    d.Printers = printers.get();
    d.AgentKey = key;
    d.Version = "bench";
    if (const char* w = std::getenv("API_BENCH_WORKERS")) d.http.worker_threads = std::atoi(w);
    if (const char* io = std::getenv("API_BENCH_IO_THREADS")) d.http.io_threads = std::atoi(io);
    if (const char* f = std::getenv("API_BENCH_FRONT_THREADS")) d.http.front_threads = std::atoi(f);
    if (tweak) tweak(d);
    server = std::move(*api::Server::New(std::move(d)));
    port = *server->Listen("127.0.0.1:0");
    serving = std::thread([this] { (void)server->Serve(); });
  }
  ~ApiEnv() {
    (void)server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    serving.join();
    server.reset();
    queue.reset();
    store->Close();
  }
};

}  // namespace apibench
