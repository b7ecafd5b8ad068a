// The test host: the embedded front end and the dispatcher behind a loopback HTTP/WebSocket
// server, for browser tests. Prints the page address (with the per-run token) on stdout.
#include "app/test_host.hpp"
#include "utils/platform/machine.hpp"
#include "utils/platform/process.hpp"

int main(int argc, char** argv) {
  vantreel::platform::ignore_broken_pipe_signal();
  vantreel::platform::keep_large_blocks_unpooled();
  return vantreel::app::run_test_host(argc, argv);
}
