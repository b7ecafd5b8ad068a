#include "shell/web_process_watch.hpp"

namespace vantreel::shell {

WebProcessWatch::Action WebProcessWatch::on_end(Clock::time_point now) {
  bool again = last_end_ && now - *last_end_ < window_;
  last_end_ = now;
  return again ? Action::ShowFailure : Action::Reload;
}

std::string without_fragment(std::string_view uri) { return std::string(uri.substr(0, uri.find('#'))); }

std::string failure_screen_uri(std::string_view uri) {
  return without_fragment(uri) + "#" + std::string(kWebProcessEndedFragment);
}

}  // namespace vantreel::shell
