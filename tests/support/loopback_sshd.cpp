#include "support/loopback_sshd.hpp"

#include "support/closed_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace vantreel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void run_or_throw(const std::string& program, std::vector<std::string> args, std::string_view input = {}) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.stdin_mode = input.empty() ? platform::Stdio::Null : platform::Stdio::Pipe;
  auto r = platform::run_process(o, {}, input);
  if (!r || !r->status.success())
    throw std::runtime_error(program + " failed: " + (r ? r->stderr_data : r.error()));
}

// useradd, usermod and chpasswd wait a little for the password files' lock, which another test
// program's fixture may hold: they are tried again while it fails.
void run_retried(const std::string& program, std::vector<std::string> args, std::string_view input = {}) {
  for (int tries = 1;; ++tries) {
    try {
      run_or_throw(program, args, input);
      return;
    } catch (const std::runtime_error&) {
      if (tries == 20) throw;
      std::this_thread::sleep_for(100ms);
    }
  }
}

void ensure_users() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string rules;
    for (const LoopbackSshd::User& u : LoopbackSshd::kUsers) {
      if (::access(u.shell, X_OK) != 0) throw std::runtime_error(std::string(u.shell) + " is not installed");
      const passwd* pw = ::getpwnam(u.name);
      if (!pw) {
        try {
          run_or_throw("useradd", {"-m", "-s", u.shell, u.name});
        } catch (const std::runtime_error&) {
          if (!::getpwnam(u.name)) throw;  // else another program made it meanwhile
        }
      } else if (std::string(pw->pw_shell) != u.shell) {
        run_retried("usermod", {"-s", u.shell, u.name});
      }
      run_retried("chpasswd", {}, fmt::format("{}:{}\n", u.name, u.password));
      rules += fmt::format("{} ALL=(root) /usr/bin/id\n", u.name);
    }
    // One command the users may run through sudo, with the password.
    if (fs::exists("/etc/sudoers.d")) {
      fs::path rule = "/etc/sudoers.d/vantreel-test-users";
      std::ofstream(rule) << rules;
      fs::permissions(rule, fs::perms::owner_read | fs::perms::group_read);
    }
  });
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

LoopbackSshd::LoopbackSshd() {
  ensure_users();
  fs::create_directories("/run/sshd");
  std::random_device rd;
  dir_ = fs::temp_directory_path() / fmt::format("vantreel-sshd-{}-{:08x}", ::getpid(), rd());
  fs::create_directories(dir_);
  for (int k = 0; k < 2; ++k)
    run_or_throw("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", (dir_ / fmt::format("host{}", k)).string()});
  port_ = closed_loopback_port();
  start(0);
}

LoopbackSshd::~LoopbackSshd() {
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void LoopbackSshd::start(int host_key) {
  std::ofstream(dir_ / "sshd_config") << fmt::format(
      "Port {}\nListenAddress 127.0.0.1\nHostKey {}\nPidFile {}\nUsePAM no\nPasswordAuthentication yes\n"
      "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nPermitRootLogin no\nStrictModes no\n"
      "LogLevel VERBOSE\nSubsystem sftp internal-sftp\nSetEnv {}\n",
      port_, (dir_ / fmt::format("host{}", host_key)).string(), (dir_ / "sshd.pid").string(), marker());
  platform::SpawnOptions o;
  o.program = "/usr/sbin/sshd";
  o.args = {"-D", "-f", (dir_ / "sshd_config").string(), "-E", (dir_ / "sshd.log").string()};
  o.stdout_mode = platform::Stdio::Null;
  o.stderr_mode = platform::Stdio::Null;
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    auto child = platform::Child::spawn(o);
    if (!child) throw std::runtime_error("sshd cannot be started: " + child.error());
    for (auto started = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < started + 2s;) {
      if (child->try_wait()) break;  // the port is still held by the last run: try again
      if (loopback_port_accepts(port_)) {
        child_.emplace(std::move(*child));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("sshd did not start: " + read_all(dir_ / "sshd.log"));
}

void LoopbackSshd::stop() {
  if (!child_) return;
  child_->kill_tree(std::chrono::milliseconds(0));
  child_.reset();
  // The session processes of the tests' logins run in sessions of their own. Only this fixture's
  // are ended: they carry its marker in their environment, and other test programs' servers of
  // the same user go on.
  kill_marked_sessions();
}

std::string LoopbackSshd::marker() const { return "VANTREEL_SSHD_FIXTURE=" + dir_.filename().string(); }

void LoopbackSshd::kill_marked_sessions() const {
  const std::string wanted = marker();
  std::vector<uid_t> uids;
  for (const User& u : kUsers)
    if (struct passwd* pw = ::getpwnam(u.name)) uids.push_back(pw->pw_uid);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || std::find(uids.begin(), uids.end(), st.st_uid) == uids.end()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < env.size();) {
      std::size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      if (env.compare(at, end - at, wanted) == 0) {
        ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        break;
      }
      at = end + 1;
    }
  }
}

void LoopbackSshd::restart(int host_key) {
  stop();
  start(host_key);
}

int LoopbackSshd::logins() const {
  std::string log = read_all(dir_ / "sshd.log");
  int n = 0;
  for (auto at = log.find("Accepted password for"); at != std::string::npos; at = log.find("Accepted password for", at + 1))
    ++n;
  return n;
}

std::string LoopbackSshd::host_key_fingerprint(int host_key) const {
  platform::SpawnOptions o;
  o.program = "ssh-keygen";
  o.args = {"-l", "-E", "sha256", "-f", (dir_ / fmt::format("host{}.pub", host_key)).string()};
  auto r = platform::run_process(o);
  if (!r) return "";
  std::istringstream fields(r->stdout_data);
  std::string bits, fingerprint;
  fields >> bits >> fingerprint;
  return fingerprint;
}

fs::path LoopbackSshd::user_key() const {
  fs::path key = dir_ / "user_key";
  if (!fs::exists(key)) {
    run_or_throw("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()});
    fs::path ssh_dir = user_home() / ".ssh";
    fs::create_directories(ssh_dir);
    std::ofstream(ssh_dir / "authorized_keys", std::ios::app) << read_all(key.string() + ".pub");
    run_or_throw("chown", {"-R", fmt::format("{0}:{0}", kUser), ssh_dir.string()});
  }
  return key;
}

fs::path LoopbackSshd::user_home(const char* user) { return fs::path("/home") / user; }

fs::path LoopbackSshd::user_folder(const std::string& name, const char* user) const {
  fs::path p = user_home(user) / fmt::format("{}-{}", name, port_);
  std::error_code ec;
  fs::remove_all(p, ec);
  run_or_throw("install", {"-d", "-o", user, "-g", user, p.string()});
  return p;
}

void LoopbackSshd::write_user_file(const fs::path& path, const std::string& content, const char* user) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  }
  const passwd* pw = ::getpwnam(user);
  if (!pw || ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("cannot chown " + path.string());
}

}  // namespace vantreel::testing
