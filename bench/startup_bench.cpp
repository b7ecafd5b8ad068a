// Start-up to the page running: the program, and a bare WebKitGTK window (bench/startup/
// bare_window.cpp) that loads the same page from the same front-end build, each started as a new
// process and timed until the page says it is running (its "app_ready" call: the bare window
// prints "page running", the program logs "The page is running"). The runs do not alternate:
// the bare window's seven come first, then the program's seven, so a load that changes between
// the two halves moves the ratio. Each kind has its own temporary home, warmed by one run that
// is not timed. Prints the ratio of the medians (program / bare window).
//
// Without a display it runs itself again under xvfb-run. It needs the front end's build
// (frontend/dist), which the program then embeds too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Kind {
  std::vector<std::string> argv;
  std::string marker;  // the stdout text that says the page runs
  fs::path home;
};

fs::path make_home(const std::string& name) {
  fs::path h = fs::temp_directory_path() / fmt::format("vantreel-startup-{}-{}", ::getpid(), name);
  for (const char* sub : {"", "/.config", "/.local/share", "/.cache", "/run"}) fs::create_directories(h.string() + sub);
  fs::permissions(h / "run", fs::perms::owner_all, fs::perm_options::replace);
  return h;
}

// Starts the program in a process group of its own and waits (30 s at most) for the marker on
// its standard output; the seconds it took, or a negative value. The group is ended after.
double time_to_marker(const Kind& k) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], 1);
    ::setenv("HOME", k.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (k.home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (k.home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (k.home / ".cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (k.home / "run").c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : k.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  double took = -1;
  std::string seen;
  char buf[4096];
  for (;;) {
    double left_ms = 30'000 - std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (left_ms <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left_ms)) <= 0) break;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find(k.marker) != std::string::npos) {
      took = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    if (i == 99) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::usleep(50'000);
  }
  ::close(out[0]);
  return took;
}

std::map<std::string, double> g_median;

void run_kind(benchmark::State& state, Kind& k, const char* name) {
  if (time_to_marker(k) < 0) {  // warms the home and the system's caches
    state.SkipWithError("the page never said it runs");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    double s = time_to_marker(k);
    if (s < 0) {
      state.SkipWithError("the page never said it runs");
      return;
    }
    state.SetIterationTime(s);
    times.push_back(s);
  }
  std::sort(times.begin(), times.end());
  g_median[name] = times[times.size() / 2];
  state.counters["median_ms"] = times[times.size() / 2] * 1000;
  state.counters["min_ms"] = times.front() * 1000;
  state.counters["max_ms"] = times.back() * 1000;
}

Kind& bare() {
  static Kind k{{VANTREEL_BARE_WINDOW_EXE, VANTREEL_FRONTEND_DIST}, "page running", make_home("bare")};
  return k;
}
Kind& program() {
  static Kind k{{VANTREEL_EXE}, "The page is running", make_home("program")};
  return k;
}

void BM_BareWindow(benchmark::State& state) {
  // The program embeds a placeholder page without a front-end build; the bare window needs the build.
  if (!fs::exists(fs::path(VANTREEL_FRONTEND_DIST) / "index.html")) {
    state.SkipWithError("no front-end build in frontend/dist (npm run build there, then rebuild the program)");
    return;
  }
  run_kind(state, bare(), "bare");
}
void BM_ProgramStart(benchmark::State& state) { run_kind(state, program(), "program"); }
BENCHMARK(BM_BareWindow)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramStart)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::error_code ec;
    std::vector<std::string> again = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24",
                                      fs::read_symlink("/proc/self/exe", ec).string()};
    for (int i = 1; i < argc; ++i) again.push_back(argv[i]);
    std::vector<char*> args;
    for (auto& a : again) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_median.count("bare") && g_median.count("program"))
    fmt::print("program start-up is {:.2f}x the bare window's (medians {:.0f} ms and {:.0f} ms)\n",
               g_median["program"] / g_median["bare"], g_median["program"] * 1000, g_median["bare"] * 1000);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bare().home, ec);
  fs::remove_all(program().home, ec);
}
