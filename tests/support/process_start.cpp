// Compiled into every test program, stand-in server and benchmark (not into the support library,
// whose objects are linked only when referenced): before main, SIGPIPE is ignored as the program
// itself does at start-up, so a peer that leaves early fails a write instead of ending the run.
// Depends on nothing of ours, so that stand-ins without the core library can take it too.
#include <csignal>

namespace {

#ifndef _WIN32
const bool kBrokenPipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();
#endif

}  // namespace
