#pragma once
// Debian's nginx on 127.0.0.1 and a free port, serving a folder with a test's own server-block
// lines, for tests that need a real web server as a peer. Started in the foreground without a
// master process (as root or not), every path it writes kept in a temporary prefix; stopped and
// removed on destruction.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/scripted_http_server.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::testing {

class LoopbackNginx {
 public:
  // `root`: the folder served. `server_lines`: inserted into the server block as they stand.
  // Throws std::runtime_error when nginx cannot be started.
  // With `tls`, it speaks HTTPS with that identity.
  LoopbackNginx(const std::filesystem::path& root, std::string_view server_lines,
                const std::optional<TlsIdentity>& tls = std::nullopt);
  ~LoopbackNginx();
  LoopbackNginx(const LoopbackNginx&) = delete;
  LoopbackNginx& operator=(const LoopbackNginx&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view target) const;  // "http://127.0.0.1:PORT" + target ("https://" with TLS)
  // The access log: one line per request, "$uri $sent_http_content_encoding".
  std::string access_log() const;

 private:
  std::filesystem::path prefix_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::optional<platform::Child> child_;
};

}  // namespace vantreel::testing
