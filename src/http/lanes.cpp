/*
 * Owns the worker and front pools that Run posts to; each has at least one thread.
 */
#include "http/lanes.h"

#include <algorithm>

namespace http {

Lanes::Lanes(boost::asio::io_context& ioc, int worker_threads, int front_threads)
    : ioc_(ioc), workers_(std::max(1, worker_threads)), front_(std::max(1, front_threads)) {}

void Lanes::Join() {
  workers_.join();
  front_.join();
}

}  // namespace http
