#pragma once
// The test host: serves the embedded asset table on 127.0.0.1 (ephemeral port) and carries the
// dispatcher over a WebSocket at "/ipc" that demands the per-run token and the host's own origin.
// A page asked for with a window's label and the token ("?label=tool-reversi&token=...") gets that
// window's initialisation script after the script API, as the desktop shell runs it before the
// page's own scripts; without the token it gets none (the script may carry a deciphered key).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::app {

class Application;
class EmbeddedAssetTable;

class TestHostServer {
 public:
  // The initialisation script of the window with that label, if there is one.
  using InitScriptOf = std::function<std::optional<std::string>(std::string_view label)>;
  TestHostServer(Application& app, const EmbeddedAssetTable& assets, std::string token, InitScriptOf init_script_of = {});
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
// Options: "--update-sources FILE", "--store-origin http://127.0.0.1:PORT",
// "--directory-origin http://127.0.0.1:PORT" (see test_host.cpp).
int run_test_host(int argc, char** argv);

}  // namespace vantreel::app
