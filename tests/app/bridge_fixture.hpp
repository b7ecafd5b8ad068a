#pragma once
// Calls through the bridge of an application on the headless shell, the way a page makes them:
// one request frame, then the event loop runs until the call is answered (or ten seconds pass).
#include "app/bridge.hpp"
#include "app_fixture.hpp"
#include "services/local_llm/store_services.hpp"
#include "services/model_directory.hpp"
#include "support/closed_port.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

namespace vantreel::app::test {

struct Answer {
  std::string id;
  bool ok = false;
  std::string json;
  int count = 0;  // how many times the call was answered

  nlohmann::json value() const { return nlohmann::json::parse(json, nullptr, false); }
};

class BridgeFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The model directory feed asks a closed loopback port, never the maker's host.
    app->states().manage(std::make_shared<services::ModelDirectoryOptions>(
        services::ModelDirectoryOptions{.host = vantreel::testing::closed_loopback_url()}));
    // So does every origin of the model store.
    app->states().manage(std::make_shared<std::shared_ptr<services::local_llm::StoreServices>>(
        std::make_shared<services::local_llm::StoreServices>(
            services::local_llm::StoreOrigins::all_at(vantreel::testing::closed_loopback_url()))));
  }

  // wait: how long to wait for an answer (a frame that cannot be answered gets none).
  Answer frame(const std::string& label, const std::string& text, bool local = true,
               std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    auto state = std::make_shared<Shared>();
    handle_bridge_request(*app, shell::BridgeCall{label, local, text}, [state](std::string id, bool ok, std::string json) {
      std::lock_guard lock(state->mu);
      state->a.id = std::move(id);
      state->a.ok = ok;
      state->a.json = std::move(json);
      state->a.count++;
      state->cv.notify_all();
    });
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      sh.run_pending();
      std::unique_lock lock(state->mu);
      if (state->a.count > 0 || std::chrono::steady_clock::now() > deadline) break;
      state->cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    // Anything still queued runs, so that a second answer would be seen.
    sh.run_pending();
    std::lock_guard lock(state->mu);
    return state->a;
  }

  Answer call(const std::string& label, const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
              bool local = true) {
    nlohmann::json req = {{"id", 7}, {"cmd", cmd}, {"args", std::move(args)}};
    return frame(label, req.dump(), local);
  }
  Answer main_call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return call("main", cmd, std::move(args));
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    Answer a;
  };
};

}  // namespace vantreel::app::test
