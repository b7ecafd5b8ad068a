#pragma once
// The shell operations pages call through the bridge ("plugin:<area>|<operation>"), checked by
// the capability before they get here. Each reads its arguments by type (a missing member, a
// wrong type or an argument list that is not an object is refused with a text that names the
// operation and the key), acts on the window named by "label" (the calling window when absent),
// and answers a JSON value whose texts are valid UTF-8.
//
// Built: application information, events, images, paths, resource handles, web views, every
// window operation, clipboard text, the open dialog and opening with the system. The menu and
// tray operations that pages may be granted are answered with kNotBuilt.
#include "shell/shell.hpp"
#include "utils/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantreel::app {

inline constexpr std::string_view kShellVersion = "1.0.0";

// Events the shell sends to one window's page.
inline constexpr std::string_view kResizedEvent = "vantreel://resize";
inline constexpr std::string_view kMovedEvent = "vantreel://move";
inline constexpr std::string_view kCloseRequestedEvent = "vantreel://close-requested";
inline constexpr std::string_view kFocusEvent = "vantreel://focus";
inline constexpr std::string_view kBlurEvent = "vantreel://blur";
inline constexpr std::string_view kDestroyedEvent = "vantreel://destroyed";

// What pages hold in the shell: their event listeners, application listeners and resources
// (images) by handle. Any thread may call.
class PageRegistry {
 public:
  std::uint64_t listen(const std::string& label, const std::string& event);
  bool unlisten(const std::string& label, const std::string& event, std::uint64_t id);
  bool listens(const std::string& label, std::string_view event) const;
  std::uint64_t add_image(shell::Image image);
  std::optional<shell::Image> image(std::uint64_t rid) const;
  bool close(std::uint64_t rid);
  void forget_window(const std::string& label);  // the window is gone: its listeners go too

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>> listeners_;
  std::map<std::uint64_t, shell::Image> images_;
};

// What the bridge needs of the application.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual shell::Shell& shell() = 0;
  virtual PageRegistry& pages() = 0;
  virtual std::string_view app_name() const = 0;
  virtual std::string_view app_version() const = 0;
  virtual std::string_view app_identifier() const = 0;
  // Sends an event to the page of one window (target) or of every window (no target).
  virtual void emit_to_pages(const std::optional<std::string>& target, std::string_view event,
                             std::string payload_json) = 0;
  // Program commands: their mode (nothing for an unknown name) and the dispatcher.
  virtual bool is_async_command(std::string_view name) const = 0;
  virtual void invoke_command(std::string name, nlohmann::json args, std::function<void(bool, std::string)> answer) = 0;
  // Where work runs: the event-loop thread, and the pool for blocking file work.
  virtual void run_on_ui(std::function<void()> task) = 0;
  virtual void run_blocking(std::function<void()> task) = 0;
};

// Operations that read a user-named file and so run on the blocking pool.
bool is_blocking_operation(std::string_view op);

// Runs one shell operation for the page in window `caller`; args is an object.
Result<nlohmann::json> run_shell_operation(BridgeHost& host, std::string_view op, const nlohmann::json& args,
                                           const std::string& caller);

// The failure text of a granted operation this build does not carry out.
std::string not_built_text(std::string_view op);

}  // namespace vantreel::app
