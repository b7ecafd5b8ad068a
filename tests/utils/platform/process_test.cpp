#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stop_token>
#include <thread>

#include "support/fake_bin.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"
#include "utils/platform/process_backend.hpp"

namespace vantreel::platform {
namespace {

using namespace std::chrono_literals;

SpawnOptions sh(std::string script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  return o;
}

// Waits (without a time assertion) until `pred` holds or a generous bound passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = 20s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

std::vector<pid_t> pids_in(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  long v;
  while (in >> v) out.push_back(static_cast<pid_t>(v));
  return out;
}

// A tree read from parent ids alone (a Windows snapshot): id 10 now belongs to a process created
// at 100, and 40 and 41 are what an earlier process with id 10 left behind.
TEST(ProcessTree, OnlyChildrenCreatedAfterTheirParentBelongToTheTree) {
  const std::multimap<std::uint32_t, std::uint32_t> children = {
      {10, 20}, {20, 30}, {10, 40}, {40, 41}, {10, 50}, {30, 10}, {1, 10}};
  const std::map<std::uint32_t, std::uint64_t> created = {{1, 1}, {10, 100}, {20, 150}, {30, 150}, {40, 50}, {41, 55}};
  auto created_of = [&](std::uint32_t p) -> std::optional<std::uint64_t> {
    auto it = created.find(p);
    if (it == created.end()) return std::nullopt;  // 50: cannot be asked
    return it->second;
  };
  EXPECT_EQ(detail::descendants_created_after_parents(10, children, created_of), (std::vector<std::uint32_t>{20, 30}));
  EXPECT_EQ(detail::descendants_created_after_parents(40, children, created_of), (std::vector<std::uint32_t>{41}));
  EXPECT_EQ(detail::descendants_created_after_parents(1, children, created_of), (std::vector<std::uint32_t>{10, 20, 30}));
  EXPECT_TRUE(detail::descendants_created_after_parents(50, children, created_of).empty()) << "a root that cannot be asked";
}

TEST(ProcessRun, CollectsLargeOutputOnBothStreamsWithoutDeadlock) {
  // Both streams far beyond a pipe's buffer, written at the same time.
  auto r = run_process(sh("head -c 3000000 /dev/zero | tr '\\0' o & head -c 2500000 /dev/zero | tr '\\0' e >&2; wait"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->stdout_data.size(), 3000000u);
  EXPECT_EQ(r->stdout_data.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r->stderr_data.size(), 2500000u);
  EXPECT_EQ(r->stderr_data.find_first_not_of('e'), std::string::npos);
}

TEST(ProcessRun, KeepLastHoldsOnlyTheTailOfEachStream) {
  RunLimits limits;
  limits.keep_last = 1000;
  // 5 MB of output, then a marked end, on both streams; and a short stream kept whole.
  auto r = run_process(sh("head -c 5000000 /dev/zero | tr '\\0' o; printf END; "
                          "head -c 4000000 /dev/zero | tr '\\0' e >&2; printf TAIL >&2"),
                       limits);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_bytes, 5000003u);
  EXPECT_EQ(r->stdout_data, std::string(997, 'o') + "END");
  EXPECT_EQ(r->stderr_bytes, 4000004u);
  EXPECT_EQ(r->stderr_data, std::string(996, 'e') + "TAIL");
  auto small = run_process(sh("printf abc"), limits);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->stdout_data, "abc");
  EXPECT_EQ(small->stdout_bytes, 3u);
}

TEST(ProcessRun, FeedsLargeInputWhileReadingOutput) {
  std::string input(4'000'000, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  auto o = sh("cat; echo done >&2");
  o.stdin_mode = Stdio::Pipe;
  auto r = run_process(o, {}, input);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_data, input);
  EXPECT_EQ(r->stderr_data, "done\n");
}

TEST(ProcessRun, InputToAChildThatStopsReadingIsNoFailure) {
  auto o = sh("head -c 1 >/dev/null; exit 4");
  o.stdin_mode = Stdio::Pipe;
  auto r = run_process(o, {}, std::string(2'000'000, 'x'));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status.code, 4);
}

TEST(ProcessRun, NullStdinReadsEndOfInputAtOnce) {
  auto r = run_process(sh("cat; echo \"rc=$?\""));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_data, "rc=0\n");
}

TEST(ProcessRun, EnvironmentAdditionsOverridesRemovalsAndCwd) {
  testing::TempHome home;
  testing::ScopedEnv inherited("VANTREEL_TEST_INHERITED", "kept");
  testing::ScopedEnv removed("VANTREEL_TEST_REMOVED", "present");
  auto work = home.path() / "work dir";
  std::filesystem::create_directories(work);

  auto o = sh("printf '%s|%s|%s|%s|' \"$VANTREEL_TEST_INHERITED\" \"$VANTREEL_TEST_ADDED\" "
              "\"${VANTREEL_TEST_REMOVED-unset}\" \"$VANTREEL_TEST_TWICE\"; pwd");
  o.env = {{"VANTREEL_TEST_ADDED", "a b=c"}, {"VANTREEL_TEST_TWICE", "first"}, {"VANTREEL_TEST_TWICE", "second"}};
  o.env_remove = {"VANTREEL_TEST_REMOVED"};
  o.cwd = work;
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_data, "kept|a b=c|unset|second|" + std::filesystem::canonical(work).string() + "\n");
}

TEST(ProcessRun, ProgramLookupUsesTheChildsPathAndRelativeNamesTheCurrentFolder) {
  testing::FakeBin bin;
  bin.add_script("vantreel-probe", "echo from-fake-bin");
  testing::FakeBin other;
  other.add_script("vantreel-other", "echo from-override");

  SpawnOptions o;
  o.program = "vantreel-probe";
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_data, "from-fake-bin\n");

  // PATH given for the child decides where its program is found.
  o.program = "vantreel-other";
  o.env = {{"PATH", other.dir().string()}};
  r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_data, "from-override\n");

  // A relative name with a folder part is taken from our current folder, not the child's cwd.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(bin.dir());
  o = SpawnOptions{};
  o.program = "./vantreel-probe";
  o.cwd = "/";
  r = run_process(o);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_data, "from-fake-bin\n");
}

TEST(ProcessRun, ExitCodesSignalsAndStartFailures) {
  auto r = run_process(sh("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status.code, 3);
  EXPECT_FALSE(r->status.success());
  EXPECT_EQ(r->stdout_data, "out\n");
  EXPECT_EQ(r->stderr_data, "err\n");

  r = run_process(sh("kill -TERM $$"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->status.code.has_value());
  EXPECT_EQ(r->status.signal, SIGTERM);
  EXPECT_EQ(r->status.code_or_signal(), 128 + SIGTERM);

  SpawnOptions missing;
  missing.program = "vantreel-no-such-program-anywhere";
  r = run_process(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");

  missing.program = "/nonexistent/folder/tool";
  EXPECT_FALSE(run_process(missing).ok());

  SpawnOptions bad_cwd = sh("true");
  bad_cwd.cwd = "/nonexistent/folder";
  EXPECT_FALSE(run_process(bad_cwd).ok());
}

// Each script leaves the pids it started (one per line) in the file $1 and then outlives the time
// limit in a different way.
struct Runaway {
  const char* name;
  const char* script;
};

class ProcessTimeout : public ::testing::TestWithParam<Runaway> {};

TEST_P(ProcessTimeout, EndsTheWholeTreeWhenTheLimitRunsOut) {
  testing::TempHome home;
  auto pid_file = home.path() / "pids";
  auto o = sh(GetParam().script);
  o.args.push_back("sh");
  o.args.push_back(pid_file.string());
  auto child = Child::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  pid_t leader = child->pid();

  RunLimits limits;
  limits.timeout = 300ms;
  limits.kill_grace = 300ms;
  auto r = child->communicate({}, limits);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->status.success());
  EXPECT_EQ(r->stdout_data, "started\n");  // output written before the limit is kept

  auto started = pids_in(read_text(pid_file));
  ASSERT_FALSE(started.empty());
  EXPECT_FALSE(is_process_alive(leader));
  for (pid_t p : started) EXPECT_TRUE(eventually([&] { return !is_process_alive(p); })) << "pid " << p << " survived";
}

INSTANTIATE_TEST_SUITE_P(
    Runaways, ProcessTimeout,
    ::testing::Values(
        // A grandchild in the same group that also holds the output pipe open.
        Runaway{"grandchild", "sleep 1000 & echo $! > \"$1\"; echo started; wait"},
        // A child that ignores SIGTERM: SIGKILL follows after the grace period.
        Runaway{"ignores_term",
                "trap '' TERM; sleep 1000 & echo $! > \"$1\"; echo started; while :; do sleep 1; done"},
        // A grandchild that left the group for a session of its own; found through its parent.
        Runaway{"own_session",
                "setsid sh -c 'echo $$ > \"$1\"; exec sleep 1000' sh \"$1\" & echo started; wait"},
        // Two levels down, with the middle process exiting early.
        Runaway{"orphaned_grandchild",
                "sh -c 'sleep 1000 & echo $! >> \"$1\"' sh \"$1\"; echo started; sleep 1000 & echo $! >> \"$1\"; wait"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessRun, StopRequestEndsTheTree) {
  testing::TempHome home;
  auto pid_file = home.path() / "pids";
  auto o = sh("sleep 1000 & echo $! > \"$1\"; echo ready; wait");
  o.args = {"-c", o.args[1], "sh", pid_file.string()};
  std::stop_source stop;
  RunLimits limits;
  limits.stop = stop.get_token();
  limits.kill_grace = 200ms;
  std::thread stopper([&] {
    eventually([&] { return std::filesystem::exists(pid_file) && !read_text(pid_file).empty(); });
    stop.request_stop();
  });
  auto r = run_process(o, limits);
  stopper.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timed_out);
  for (pid_t p : pids_in(read_text(pid_file))) EXPECT_TRUE(eventually([&] { return !is_process_alive(p); }));
}

TEST(ProcessRun, ChildThatFinishesInTimeIsNotMarked) {
  RunLimits limits;
  limits.timeout = 60s;
  auto r = run_process(sh("echo quick"), limits);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->stdout_data, "quick\n");
}

TEST(ProcessChild, StreamsThroughPipesAndIsEndedWhenDropped) {
  SpawnOptions o;
  o.program = "cat";
  o.stdin_mode = Stdio::Pipe;
  o.stderr_mode = Stdio::Null;
  pid_t pid;
  {
    auto child = Child::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->pid();
    ASSERT_EQ(::write(child->stdin_fd(), "ping\n", 5), 5);
    char buf[16] = {};
    ASSERT_EQ(::read(child->stdout_fd(), buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "ping\n");
    EXPECT_FALSE(child->try_wait().has_value());
    EXPECT_FALSE(child->wait_for(50ms).has_value());
    EXPECT_EQ(process_executable_name(pid), "cat");
  }
  EXPECT_FALSE(is_process_alive(pid));
}

TEST(ProcessChild, WaitAfterClosingStdinAndExplicitKill) {
  SpawnOptions o;
  o.program = "cat";
  o.stdin_mode = Stdio::Pipe;
  auto child = Child::spawn(o);
  ASSERT_TRUE(child.ok());
  child->close_stdin();
  auto s = child->wait();
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->success());

  auto sleeper = Child::spawn(sh("exec sleep 1000"));
  ASSERT_TRUE(sleeper.ok());
  auto killed = sleeper->kill_tree(1s);
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_FALSE(is_process_alive(sleeper->pid()));
}

TEST(ProcessDetached, OutlivesItsLauncherAndIsEndedByKillProcessTree) {
  testing::TempHome home;
  auto pid_file = home.path() / "pids";
  auto o = sh("sleep 1000 & echo $! > \"$1\"; exec sleep 1000");
  o.args = {"-c", o.args[1], "sh", pid_file.string()};
  auto pid = spawn_detached(o);
  ASSERT_TRUE(pid.ok()) << pid.error();
  ASSERT_TRUE(eventually([&] { return !read_text(pid_file).empty(); }));
  auto grandchild = pids_in(read_text(pid_file)).at(0);

  EXPECT_TRUE(is_process_alive(*pid));
  EXPECT_EQ(::getsid(*pid), *pid);  // a session of its own
  EXPECT_TRUE(eventually([&] { return process_executable_name(*pid) == "sleep"; }));
  auto desc = process_descendants(*pid);
  EXPECT_NE(std::find(desc.begin(), desc.end(), grandchild), desc.end());

  EXPECT_TRUE(kill_process_tree(*pid, 500ms));
  EXPECT_TRUE(eventually([&] { return !is_process_alive(*pid); }));
  EXPECT_TRUE(eventually([&] { return !is_process_alive(grandchild); }));
  EXPECT_FALSE(kill_process_tree(*pid));
}

TEST(ProcessChild, DetachedChildRunsOnAfterItsHandleIsDropped) {
  pid_t pid;
  {
    auto child = Child::spawn(sh("exec sleep 1000"));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    child->detach();
  }
  EXPECT_TRUE(is_process_alive(pid));
  EXPECT_TRUE(kill_process_tree(pid));
  EXPECT_TRUE(eventually([&] { return !is_process_alive(pid); }));
}

// The descriptors open in a shell started by each kind of spawn, as its own /proc listing shows.
std::string child_descriptors(bool detached, const std::filesystem::path& out_file) {
  // The shell lists its own descriptors with a glob (no other program, no saved descriptors of a
  // redirection); reading the folder takes the lowest free descriptor, which the list shows too.
  auto o = sh("exec > \"$1\"; for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done");
  o.args = {"-c", o.args[1], "sh", out_file.string()};
  if (detached) {
    auto pid = spawn_detached(o);
    if (!pid) return "spawn failed: " + pid.error();
  } else {
    auto out = run_process(o);
    if (!out) return "spawn failed: " + out.error();
  }
  std::string text;
  eventually([&] { return !(text = read_text(out_file)).empty(); });
  return text;
}

TEST(ProcessSpawn, AChildInheritsOnlyTheStandardStreams) {
  testing::TempHome home;
  // What a careless library leaves behind: a listening socket and a pipe without close-on-exec.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "child");
    auto listing = child_descriptors(detached, home.path() / (detached ? "detached" : "child"));
    EXPECT_EQ(listing, "0\n1\n2\n3\n");  // 3: the folder being read
  }
  ::close(listener);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ProcessIds, IdentityGivesPathStartTimeAndCommandLine) {
  auto before = std::chrono::system_clock::now();
  SpawnOptions o;
  o.program = "sleep";
  o.args = {"1000"};
  auto child = Child::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  auto after = std::chrono::system_clock::now();
  // The new program's name shows a moment before its arguments do (both change during exec).
  ASSERT_TRUE(eventually([&] {
    auto seen = process_identity(child->pid());
    return process_executable_name(child->pid()) == "sleep" && seen && seen->arguments && !seen->arguments->empty();
  }));

  auto id = process_identity(child->pid());
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(std::filesystem::path(id->executable).is_absolute()) << id->executable;
  EXPECT_EQ(std::filesystem::path(id->executable).filename(), "sleep");
  EXPECT_EQ(id->arguments, (std::vector<std::string>{"sleep", "1000"}));
  // The boot time is kept in whole seconds, so the start time may read up to a second early.
  ASSERT_TRUE(id->started.has_value());
  EXPECT_GE(*id->started, before - 1s);
  EXPECT_LE(*id->started, after + 1s);

  child->kill_tree(0ms);
  EXPECT_FALSE(process_identity(child->pid()).has_value());
  EXPECT_FALSE(process_identity(0).has_value());
}

TEST(ProcessIds, LivenessAndNamesOfOddIds) {
  EXPECT_TRUE(is_process_alive(::getpid()));
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(-1));
  EXPECT_FALSE(process_executable_name(0).has_value());

  // A finished child's id names no living process any more.
  auto child = Child::spawn(sh("exit 0"));
  ASSERT_TRUE(child.ok());
  pid_t pid = child->pid();
  ASSERT_TRUE(child->wait().ok());
  EXPECT_FALSE(is_process_alive(pid));
  EXPECT_FALSE(process_executable_name(pid).has_value());
  EXPECT_FALSE(kill_process_tree(pid));
  // Our own id or a non-id is never killed.
  EXPECT_FALSE(kill_process_tree(::getpid()));
  EXPECT_FALSE(kill_process_tree(0));
}

TEST(ProcessIds, AZombieCountsAsEnded) {
  auto child = Child::spawn(sh("exit 0"));
  ASSERT_TRUE(child.ok());
  pid_t pid = child->pid();
  // Not reaped yet: the process is a zombie until wait().
  EXPECT_TRUE(eventually([&] { return !is_process_alive(pid); }));
  EXPECT_TRUE(child->wait().ok());
}

}  // namespace
}  // namespace vantreel::platform
