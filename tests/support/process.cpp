/*
 * Implements the portable test helpers: a temporary folder named from random numbers and removed
 * with its whole tree on destruction, a probe for a loopback port chosen by the system, a polling
 * loop with a deadline, and whole-file reads and writes in binary mode.
 */
#include "support/process.h"

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

TempDir::TempDir() {
  const auto base = std::filesystem::temp_directory_path();
  std::random_device rd;
  // Up to 100 random names are tried; create_directory returns false when the name already exists,
  // so a clash just moves on to the next draw.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = base / ("quillora-test-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      // Forward slashes on every system, so "dir/name" texts built by the tests stay one path.
      path_ = dir.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

int FreePort() {
  boost::asio::io_context io;
  boost::system::error_code ec;
  boost::asio::ip::tcp::acceptor a(io);
  boost::asio::ip::tcp::endpoint ep(boost::asio::ip::address_v4::loopback(), 0);
  a.open(ep.protocol(), ec);
  if (!ec) a.bind(ep, ec);
  // Any failure returns 0. The acceptor closes when it leaves scope, so the port is free again but
  // not held for the caller.
  if (ec) return 0;
  auto local = a.local_endpoint(ec);
  return ec ? 0 : local.port();
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The predicate is checked before the deadline, so even a zero timeout tests it once.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace testsupport
