#include "support/fake_app.hpp"

#include <chrono>
#include <stdexcept>

namespace vantreel::testing {

ipc::Invocation Answer::invocation(std::string name, ipc::Payload payload) {
  ipc::Invocation inv;
  inv.name = std::move(name);
  inv.payload = std::move(payload);
  inv.resolve = [this](std::string json) { set(true, std::move(json)); };
  inv.reject = [this](std::string json) { set(false, std::move(json)); };
  return inv;
}

void Answer::set(bool resolved, std::string json) {
  std::lock_guard lock(mutex_);
  ++count_;
  if (!value_) value_ = Value{resolved, std::move(json), std::this_thread::get_id()};
  cv_.notify_all();
}

bool Answer::has_value() const {
  std::lock_guard lock(mutex_);
  return value_.has_value();
}

int Answer::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

Answer::Value Answer::wait() const {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return value_.has_value(); }))
    throw std::runtime_error("no answer within 60 s");
  return *value_;
}

CommandReply invoke_and_wait(ipc::Dispatcher& dispatcher, const std::string& name, nlohmann::json args) {
  Answer answer;
  dispatcher.invoke(answer.invocation(name, std::move(args)));
  auto v = answer.wait();
  return {v.resolved, v.json};
}

}  // namespace vantreel::testing
