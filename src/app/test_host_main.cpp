// The test host: the embedded front end and the dispatcher behind a loopback HTTP/WebSocket
// server, for browser tests. Prints the page address (with the per-run token) on stdout.
#include "app/test_host.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  vantreel::app::TestHostOptions options;
  if (!vantreel::app::parse_test_host_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: vantreel_test_host [--store-origin=http://127.0.0.1:PORT]\n");
    return 2;
  }
  return vantreel::app::run_test_host(options);
}
