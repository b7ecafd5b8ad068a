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

// What a harness may change of the test host.
struct TestHostOptions {
  // Every origin of the model store (catalogue, model sources, GitHub, its API, PyPI and the
  // download proxies) at this loopback base, each under a path of its own ("/maker", "/hf", ...).
  std::string store_origin;
};

// "--store-origin=http://127.0.0.1:PORT"; unknown arguments are refused (false).
bool parse_test_host_options(int argc, char** argv, TestHostOptions& out);

// The whole program: headless shell, application, set-up, server; returns the exit code.
int run_test_host(const TestHostOptions& options = {});

}  // namespace vantreel::app
