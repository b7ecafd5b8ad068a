#include "services/local_llm/pid_file.hpp"

#include "support/file_bytes.hpp"
#include "support/named_process.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"
#include "support/posix_only.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = system_clock;

Clock::time_point at(std::int64_t secs, std::int64_t ns) {
  return Clock::time_point(duration_cast<Clock::duration>(seconds(secs) + nanoseconds(ns)));
}

TEST(PidFile, StartedAtFractions) {
  // 2026-03-01T09:15:02 UTC
  const std::int64_t t = 1772356502;
  struct Case {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "2026-03-01T09:15:02+00:00"},
      {250'000'000, "2026-03-01T09:15:02.250+00:00"},
      {250'001'000, "2026-03-01T09:15:02.250001+00:00"},
      {250'001'100, "2026-03-01T09:15:02.250001100+00:00"},
      {532'114'700, "2026-03-01T09:15:02.532114700+00:00"},
      {1, "2026-03-01T09:15:02.000000001+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339_utc(at(t, c.ns)), c.text);
    EXPECT_EQ(parse_rfc3339_utc(c.text), at(t, c.ns));
  }
  EXPECT_FALSE(parse_rfc3339_utc("2026-03-01 09:15:02+00:00"));
  EXPECT_FALSE(parse_rfc3339_utc("2026-03-01T09:15:02+01:00"));
}

TEST(PidFile, WriteReadRemove) {
  testing::TempHome home;
  EXPECT_FALSE(read_llama_server_pid());
  remove_llama_server_pid();
  ASSERT_TRUE(write_llama_server_pid(18324, "llama-server", at(1772356502, 532'114'700)));
  EXPECT_EQ(testing::read_all(home.data_dir() / "llama-server.pid"),
            R"({"pid":18324,"runtime":"llama-server","startedAt":"2026-03-01T09:15:02.532114700+00:00"})");
  ASSERT_TRUE(write_llama_server_pid(42, "vllm", at(1772356502, 0)));
  EXPECT_EQ(read_llama_server_pid(), 42u);
  auto record = read_llama_server_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->runtime, "vllm");
  EXPECT_EQ(record->started_at, at(1772356502, 0));
  EXPECT_FALSE(fs::exists(home.data_dir() / "llama-server.pid.tmp"));
  remove_llama_server_pid();
  remove_llama_server_pid();
  EXPECT_FALSE(read_llama_server_pid());
}

TEST(PidFile, ReadTable) {
  testing::TempHome home;
  struct Case {
    const char* text;
    std::optional<std::uint32_t> pid;
  } cases[] = {{R"({"pid":0})", {}},        {R"({"pid":"4242"})", {}},          {R"({"pid":-7})", {}},
               {R"({"pid":4242})", 4242u},  {R"({"pid":4242,"other":true})", 4242u}, {"4242", {}},
               {R"({"pid":4242.0})", {}},   {R"({"pid":4294967296})", {}},      {R"({"pid":4294967295})", 4294967295u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::write_all(home.data_dir() / "llama-server.pid", c.text);
    EXPECT_EQ(read_llama_server_pid(), c.pid);
  }
}

class RecordedServer : public ::testing::Test {
 protected:
  platform::Child start(const std::string& name) { return testing::start_named_sleep(home.path(), name); }
  testing::TempHome home;
};

TEST_F(RecordedServer, StartTimeDecidesAndTheNameOnlyWithoutOne) {
  auto server = start("llama-server");
  auto other = start("editor");
  auto started = process_start_time(static_cast<std::uint32_t>(server.pid()));
  ASSERT_TRUE(started);
  EXPECT_LT(abs(duration_cast<seconds>(Clock::now() - *started).count()), 5);

  PidRecord rec{static_cast<std::uint32_t>(server.pid()), "llama-server", Clock::now()};
  EXPECT_TRUE(is_recorded_server(rec));
  rec.started_at.reset();
  EXPECT_TRUE(is_recorded_server(rec)) << "a record without a start time is judged by name";
  // The process started after the time the record names: the PID was handed out again.
  rec.started_at = Clock::now() - minutes(10);
  EXPECT_FALSE(is_recorded_server(rec));
  // A user's command may be a script around llama-server: with a start time the name is no matter.
  PidRecord wrapper{static_cast<std::uint32_t>(other.pid()), "llama-server", Clock::now()};
  EXPECT_TRUE(is_recorded_server(wrapper));
  wrapper.started_at.reset();
  EXPECT_FALSE(is_recorded_server(wrapper));
  EXPECT_FALSE(is_recorded_server({0x3ffffff0u, "llama-server", Clock::now()}));
}

TEST_F(RecordedServer, PythonRuntimeNeedsItsModule) {
  VANTREEL_POSIX_ONLY("a /bin/sh python");
  auto python = home.path() / "python3";
  fs::copy_file("/bin/sh", python);
  for (auto [module, expect] : {std::pair{"vllm.entrypoints.openai.api_server", true}, std::pair{"http.server", false}}) {
    SCOPED_TRACE(module);
    platform::SpawnOptions o;
    o.program = python.string();
    o.args = {"-c", "sleep 300; true", module};
    auto c = platform::Child::spawn(o);
    ASSERT_TRUE(c.ok());
    PidRecord rec{static_cast<std::uint32_t>(c->pid()), "vllm", std::nullopt};  // judged by what it runs
    // The child may not have replaced its image yet.
    bool seen = false;
    for (int i = 0; i < 100 && !(seen = is_recorded_server(rec)); ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(seen, expect);
  }
}

}  // namespace
}  // namespace vantreel::services::local_llm
