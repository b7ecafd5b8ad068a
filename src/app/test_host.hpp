#pragma once
// The test host: serves the embedded asset table on 127.0.0.1 (ephemeral port) and carries the
// dispatcher over a WebSocket at "/ipc" that demands the per-run token and the host's own origin.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantreel::app {

class Application;
class EmbeddedAssetTable;

class TestHostServer {
 public:
  TestHostServer(Application& app, const EmbeddedAssetTable& assets, std::string token);
  ~TestHostServer();
  // Binds 127.0.0.1 on an ephemeral port and serves on a thread of its own.
  std::uint16_t start();
  void stop();
  const std::string& token() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

std::string random_token();
bool token_equal(const std::string& a, const std::string& b);  // constant time

// The whole program: headless shell, application, set-up, server; returns the exit code.
// Options: "--update-sources FILE", "--store-origin http://127.0.0.1:PORT" (see test_host.cpp).
int run_test_host(int argc, char** argv);

}  // namespace vantreel::app
