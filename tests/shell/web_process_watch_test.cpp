// What a window does when its web process ends: the first end reloads, a second within a minute
// shows the failure screen, one after a quiet minute reloads again.
#include "shell/web_process_watch.hpp"

#include <gtest/gtest.h>

namespace vantreel::shell {
namespace {

using namespace std::chrono_literals;
using Action = WebProcessWatch::Action;

TEST(WebProcessWatch, ReloadsOnceThenShowsTheFailureScreen) {
  WebProcessWatch watch;
  const auto t0 = WebProcessWatch::Clock::time_point{} + 1h;
  EXPECT_EQ(watch.on_end(t0), Action::Reload);
  EXPECT_EQ(watch.on_end(t0 + 59s), Action::ShowFailure);
  EXPECT_EQ(watch.on_end(t0 + 59s + 1min), Action::Reload) << "a minute after the last end counts as a first end";
  EXPECT_EQ(watch.on_end(t0 + 59s + 1min + 1ms), Action::ShowFailure);
}

TEST(WebProcessWatch, TheFailureScreenAddressKeepsThePageAndItsQuery) {
  EXPECT_EQ(failure_screen_uri("vantreel://localhost/index.html"), "vantreel://localhost/index.html#web-process-ended");
  EXPECT_EQ(failure_screen_uri("vantreel://localhost/?token=ab#web-process-ended"),
            "vantreel://localhost/?token=ab#web-process-ended");
  EXPECT_EQ(without_fragment("vantreel://localhost/#web-process-ended"), "vantreel://localhost/");
}

}  // namespace
}  // namespace vantreel::shell
