#include "utils/runtime.hpp"

#include <algorithm>

namespace vantreel {

namespace {
unsigned logical_processors() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(unsigned threads, unsigned blocking_threads)
    : work_(io_.get_executor()),
      blocking_(blocking_threads ? blocking_threads : std::max(16u, 2 * logical_processors())) {
  unsigned n = threads ? threads : logical_processors();
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  blocking_.stop();
}

void Runtime::join() {
  join_io();
  blocking_.join();
}

void Runtime::join_io() {
  std::lock_guard lock(join_mutex_);
  for (auto& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

}  // namespace vantreel
