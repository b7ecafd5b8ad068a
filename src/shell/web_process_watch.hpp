#pragma once
// What a window does when the process behind its web view ends (WebKit runs pages in a process of
// its own, which a graphics driver fault can take down): the first end reloads the page; an end
// within a minute of the one before shows the boot-failure screen with its Reload button, so a
// page that brings its process down at once is not reloaded in a loop.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::shell {

// The fragment that asks the front end for that screen instead of the page.
inline constexpr std::string_view kWebProcessEndedFragment = "web-process-ended";

class WebProcessWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { Reload, ShowFailure };

  explicit WebProcessWatch(Clock::duration window = std::chrono::minutes(1)) : window_(window) {}
  Action on_end(Clock::time_point now = Clock::now());

 private:
  Clock::duration window_;
  std::optional<Clock::time_point> last_end_;
};

// `uri` without its fragment: what a reload loads.
std::string without_fragment(std::string_view uri);
// The failure screen's address: `uri` without its fragment, then "#web-process-ended".
std::string failure_screen_uri(std::string_view uri);

}  // namespace vantreel::shell
