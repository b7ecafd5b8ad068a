#include "utils/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "utils/fs.hpp"

namespace vantreel::log {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kWhen = 1738310709;  // 2025-01-31 08:05:09 UTC

FileSinkOptions fixed_clock(std::uint64_t max_bytes = kMaxFileBytes) {
  FileSinkOptions o;
  o.max_bytes = max_bytes;
  o.clock = [] { return kWhen; };
  o.echo_to_stdout = false;
  return o;
}

void write_bytes(const fs::path& p, std::size_t n, char c = 'x') {
  std::ofstream out(p, std::ios::binary);
  std::string s(n, c);
  if (n > 0) s.back() = '\n';
  out << s;
}

std::map<std::string, std::string> folder(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    auto text = read_file(e.path());
    EXPECT_TRUE(text.ok()) << e.path() << ": " << (text.ok() ? "" : text.error());
    out[e.path().filename().string()] = text.ok() ? *text : "<unreadable>";
  }
  return out;
}

TEST(LogLine, Form) {
  EXPECT_EQ(format_line(kWhen, Level::Info, "vantreel_core", "[Setup] ready"),
            "[2025-01-31][08:05:09][vantreel_core][INFO] [Setup] ready\n");
  EXPECT_EQ(format_line(0, Level::Warn, "t", "m"), "[1970-01-01][00:00:00][t][WARN] m\n");
  EXPECT_EQ(format_line(kWhen, Level::Error, "a::b", ""), "[2025-01-31][08:05:09][a::b][ERROR] \n");
  EXPECT_EQ(rotated_name(kWhen), "vantreel_2025-01-31_08-05-09.log");
}

TEST(LogRotation, AtStartOnlyFromTheLimitOn) {
  testing::TempHome home;
  fs::path at_limit = home.path() / "at";
  fs::path below = home.path() / "below";
  fs::create_directories(at_limit);
  fs::create_directories(below);
  write_bytes(at_limit / "vantreel.log", kMaxFileBytes);
  write_bytes(below / "vantreel.log", kMaxFileBytes - 1);

  { auto sink = FileSink::open(at_limit, fixed_clock()); ASSERT_TRUE(sink.ok()); }
  auto files = folder(at_limit);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["vantreel.log"], "");
  EXPECT_EQ(files["vantreel_2025-01-31_08-05-09.log"].size(), kMaxFileBytes);

  { auto sink = FileSink::open(below, fixed_clock()); ASSERT_TRUE(sink.ok()); }
  EXPECT_EQ(folder(below).size(), 1u);
  EXPECT_EQ(fs::file_size(below / "vantreel.log"), kMaxFileBytes - 1);
}

TEST(LogRotation, ANewLogAndItsFolderAreOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files take the folder's access list";
#else
  testing::TempHome home;
  fs::path dir = home.path() / "share" / "logs";
  { auto sink = FileSink::open(dir, fixed_clock()); ASSERT_TRUE(sink.ok()); }
  EXPECT_EQ(fs::status(dir / "vantreel.log").permissions() & fs::perms::mask, fs::perms(0600));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::mask, fs::perms(0700));
  EXPECT_EQ(fs::status(dir.parent_path()).permissions() & fs::perms::mask, fs::perms(0700));
#endif
}

TEST(LogRotation, BeforeARecordThatWouldPassTheLimit) {
  testing::TempHome home;
  const std::string line = format_line(kWhen, Level::Info, "t", "0123456789");
  struct Case {
    std::uint64_t existing;
    bool rotates;
  };
  // Reaching the limit exactly is allowed; one byte more rotates first.
  const Case cases[] = {{kMaxFileBytes - line.size(), false}, {kMaxFileBytes - line.size() + 1, true},
                        {kMaxFileBytes - 4, true}};
  int n = 0;
  for (const auto& c : cases) {
    fs::path dir = home.path() / std::to_string(n++);
    fs::create_directories(dir);
    write_bytes(dir / "vantreel.log", c.existing);
    auto sink = FileSink::open(dir, fixed_clock());
    ASSERT_TRUE(sink.ok());
    (*sink)->write(Level::Info, "t", "0123456789");
    auto files = folder(dir);
    if (c.rotates) {
      ASSERT_EQ(files.size(), 2u) << c.existing;
      EXPECT_EQ(files["vantreel.log"], line);
      EXPECT_EQ(files["vantreel_2025-01-31_08-05-09.log"].size(), c.existing);
    } else {
      ASSERT_EQ(files.size(), 1u) << c.existing;
      EXPECT_EQ(files["vantreel.log"].size(), kMaxFileBytes);
    }
  }
}

TEST(LogRotation, AnEmptyFileTakesARecordOfAnyLength) {
  testing::TempHome home;
  const fs::path dir = home.path() / "logs";
  auto sink = FileSink::open(dir, fixed_clock());
  ASSERT_TRUE(sink.ok());
  const std::string big(kMaxFileBytes + 100, 'm');
  (*sink)->write(Level::Info, "t", big);
  EXPECT_EQ(folder(dir).size(), 1u);
  EXPECT_GT(fs::file_size(dir / "vantreel.log"), kMaxFileBytes);
  (*sink)->write(Level::Info, "t", "next");
  auto files = folder(dir);
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["vantreel.log"], format_line(kWhen, Level::Info, "t", "next"));
}

TEST(LogRotation, RotationsInTheSameSecondKeepEveryFile) {
  testing::TempHome home;
  const fs::path dir = home.path() / "logs";
  // A limit so small that every record after the first rotates.
  auto sink = FileSink::open(dir, fixed_clock(10));
  ASSERT_TRUE(sink.ok());
  for (const char* m : {"one", "two", "three", "four"}) (*sink)->write(Level::Info, "t", m);
  auto files = folder(dir);
  auto line = [](const char* m) { return format_line(kWhen, Level::Info, "t", m); };
  const std::string rotated = "vantreel_2025-01-31_08-05-09.log";
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[rotated + ".bak"], line("one"));
  EXPECT_EQ(files[rotated + ".1.bak"], line("two"));
  EXPECT_EQ(files[rotated], line("three"));
  EXPECT_EQ(files["vantreel.log"], line("four"));
}

TEST(LogRotation, ConcurrentWritersLoseAndTearNoLine) {
  testing::TempHome home;
  const fs::path dir = home.path() / "logs";
  std::atomic<std::time_t> clock{kWhen};
  FileSinkOptions o;
  o.max_bytes = 16 * 1024;
  o.clock = [&] { return clock.fetch_add(1); };  // every rotation gets its own name
  o.echo_to_stdout = false;
  auto sink = FileSink::open(dir, o);
  ASSERT_TRUE(sink.ok());
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) (*sink)->write(Level::Info, "t", fmt::format("w{}-{}", t, i));
    });
  for (auto& th : threads) th.join();
  std::set<std::string> seen;
  for (auto& [name, text] : folder(dir)) {
    EXPECT_LE(text.size(), o.max_bytes) << name;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      ASSERT_NE(nl, std::string::npos);
      std::string l = text.substr(pos, nl - pos);
      auto tag = l.find("[t][INFO] w");
      ASSERT_NE(tag, std::string::npos) << l;
      EXPECT_TRUE(seen.insert(l.substr(tag + 10)).second);
      pos = nl + 1;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(ProcessLogger, InfoFilterFileAndObservers) {
  testing::TempHome home;
  fs::path dir = home.path() / "nested" / "logs";
  fs::create_directories(dir);
  write_bytes(dir / "vantreel.log", 6, 'o');  // lines of an earlier run stay
  std::optional<testing::LogCapture> capture;
  capture.emplace();
  ASSERT_TRUE(install(dir).ok());
  error("vantreel_core", "[App] e");
  warn("vantreel_core", "[App] w");
  infof("vantreel_core::x", "[X] {} {}", 1, "two");
  debug("vantreel_core", "[App] dropped");
  write(Level::Trace, "vantreel_core", "[App] dropped too");
  auto observed = capture->records();
  capture.reset();
  info("vantreel_core", "[App] unobserved");
  uninstall();  // the file is closed before the temporary home goes (Windows cannot remove an open file)

  std::string text = *read_file(dir / "vantreel.log");
  ASSERT_TRUE(text.starts_with("ooooo\n"));
  std::vector<std::string> suffixes;
  for (std::size_t pos = 6; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "every line ends with a line feed: " << text.substr(pos);
    std::string l = text.substr(pos, nl - pos);
    ASSERT_EQ(l.size() > 22 && l[0] == '[' && l[11] == ']' && l[12] == '[' && l[21] == ']', true) << l;
    suffixes.push_back(l.substr(22));
    pos = nl + 1;
  }
  EXPECT_EQ(suffixes, (std::vector<std::string>{"[vantreel_core][ERROR] [App] e", "[vantreel_core][WARN] [App] w",
                                                "[vantreel_core::x][INFO] [X] 1 two",
                                                "[vantreel_core][INFO] [App] unobserved"}));
  ASSERT_EQ(observed.size(), 3u);
  EXPECT_EQ(observed[0].level, Level::Error);
  EXPECT_EQ(observed[2].level, Level::Info);
  EXPECT_EQ(observed[2].target, "vantreel_core::x");
  EXPECT_EQ(observed[2].message, "[X] 1 two");
}

}  // namespace
}  // namespace vantreel::log
