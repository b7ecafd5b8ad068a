#pragma once
// One instance per user: the first launch listens on a per-user Unix socket (owner-only, in
// $XDG_RUNTIME_DIR); a later launch connects, hands over its command line and working folder,
// and ends.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vantreel::app {

class SingleInstanceGuard {
 public:
  enum class Outcome { First, HandedOver, Failed };
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;

  explicit SingleInstanceGuard(std::filesystem::path socket_path = default_socket_path());
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // $XDG_RUNTIME_DIR/vantreel-instance.sock, or an owner-only folder in /tmp when the
  // variable is unset.
  static std::filesystem::path default_socket_path();

  // Becomes the one instance, or hands args and cwd to the running one.
  Outcome acquire(const std::vector<std::string>& args, const std::string& cwd);
  // Starts accepting later launches (after acquire() gave First). The callback runs on the
  // guard's own thread.
  void listen(OnSecond on_second);
  const std::filesystem::path& socket_path() const { return path_; }
  // Stops serving and removes the socket (also done on destruction).
  void release();

 private:
  bool hand_over(const std::vector<std::string>& args, const std::string& cwd, int& err);
  void serve();

  std::filesystem::path path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  OnSecond on_second_;
};

}  // namespace vantreel::app
