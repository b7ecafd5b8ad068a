#include "utils/runtime.hpp"

namespace vantreel {

Runtime::Runtime(unsigned threads) : work_(io_.get_executor()), blocking_(4) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  blocking_.join();
}

}  // namespace vantreel
