// A child process serving the local API over a store file, for the kill tests: the same server,
// store and queue objects as the agent, without the rest of the agent's start-up.
//   api-test-child <db file> <port>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/server.h"
#include "common/log.h"
#include "db/store.h"
#include "printer/print_queue.h"
#include "printer/printer_manager.h"
#include "printer/tcp_sender.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  common::SetConsoleLogging(false);
  auto store = db::InitLocalDB(argv[1]);
  if (!store) return 3;
  printer::TCPSender sender;  // never used: the queue is not started
  auto printers = printer::NewManager("Zebra");
  auto queue = printer::NewQueue(**store, sender, *printers);  // not started: jobs stay as committed
  api::Deps d;
  d.Store = store->get();
  d.Queue = queue.get();
  d.Printers = printers.get();
  d.AgentKey = "test-agent-key-0123456789";
  auto server = api::Server::New(std::move(d));
  if (!server) return 4;
  auto st = (*server)->ListenAndServe(std::string("127.0.0.1:") + argv[2]);
  return st ? 0 : 5;
}
