// The hand-over between two launches, in one process (two guards on one endpoint behave as two
// launches: the socket, the mutex and the pipe do not know the difference).
#include "utils/platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <unistd.h>
#endif

#include "support/file_access.hpp"
#include "support/temp_home.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;
using Outcome = SingleInstance::Outcome;

// A fresh endpoint per test: a socket in the temporary home, or a pipe of a random name.
fs::path test_endpoint(const testing::TempHome& home) {
#ifdef _WIN32
  (void)home;
  return fs::path(L"\\\\.\\pipe\\vantreel-test-" + std::to_wstring(std::random_device{}()) + L"-" +
                  std::to_wstring(::GetCurrentProcessId()));
#else
  return home.path() / "run" / "instance.sock";
#endif
}

// Collects what the first instance is handed.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> cwds;

  SingleInstance::OnSecond callback() {
    return [this](std::vector<std::string> a, std::string cwd) {
      std::lock_guard lock(mu);
      args.push_back(std::move(a));
      cwds.push_back(std::move(cwd));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return args.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return args.size();
  }
};

TEST(SingleInstance, LaterLaunchesHandOverTheirCommandLineAndFolder) {
  testing::TempHome home;
  auto endpoint = test_endpoint(home);
  SingleInstance first(endpoint);
  ASSERT_EQ(first.acquire({"vantreel"}, "/"), Outcome::First);
  Received got;
  first.listen(got.callback());

  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::string> expected_args;
    std::string expected_cwd;
  } cases[] = {
      {{"vantreel", "--x"}, "/tmp/work", {"vantreel", "--x"}, "/tmp/work"},
      {{"C:\\Program Files\\vantreel.exe", "a \"quoted\" arg", ""}, "C:\\Users\\caf\xC3\xA9",
       {"C:\\Program Files\\vantreel.exe", "a \"quoted\" arg", ""}, "C:\\Users\\caf\xC3\xA9"},
      // Bytes that are not UTF-8 still hand over, with U+FFFD in their place.
      {{"vantreel", "\xFF"}, "/tmp/caf\xE9", {"vantreel", "\xEF\xBF\xBD"}, "/tmp/caf\xEF\xBF\xBD"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SingleInstance later(endpoint);
    EXPECT_EQ(later.acquire(c.args, c.cwd), Outcome::HandedOver) << c.cwd;
    ASSERT_TRUE(got.wait_for(++n)) << c.cwd;
    std::lock_guard lock(got.mu);
    EXPECT_EQ(got.args.back(), c.expected_args);
    EXPECT_EQ(got.cwds.back(), c.expected_cwd);
  }

  // Once the first instance is gone, the next launch is the first.
  first.release();
  SingleInstance next(endpoint);
  EXPECT_EQ(next.acquire({}, "/"), Outcome::First);
}

TEST(SingleInstance, ALaunchOfAnotherUserIsRefusedAndLearnsIt) {
  testing::TempHome home;
  auto endpoint = test_endpoint(home);
#ifdef _WIN32
  const std::string someone_else = "S-1-5-21-1004336348-1177238915-682003330-512";
#else
  const std::string someone_else = std::to_string(::getuid() + 1);
#endif
  ASSERT_NE(SingleInstance::current_user(), someone_else);
  ASSERT_FALSE(SingleInstance::current_user().empty());
  // The running instance admits only `someone_else`, so this process stands for another user.
  SingleInstance first(endpoint, someone_else);
  ASSERT_EQ(first.acquire({}, "/"), Outcome::First);
  Received got;
  first.listen(got.callback());

  SingleInstance later(endpoint);
  EXPECT_EQ(later.acquire({"vantreel", "--steal"}, "/"), Outcome::Failed) << "a refused launch is not handed over";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(got.count(), 0u);
}

TEST(SingleInstance, TheEndpointAdmitsOnlyItsUser) {
  testing::TempHome home;
  auto endpoint = test_endpoint(home);
  SingleInstance first(endpoint);
  ASSERT_EQ(first.acquire({}, "/"), Outcome::First);
#ifdef _WIN32
  // Read through the pipe's name: the object's own access list, not a folder's.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(endpoint.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(testing::owner_only_descriptor(dacl));
  ::LocalFree(sd);
#else
  EXPECT_TRUE(testing::is_owner_only(endpoint));
  EXPECT_EQ(fs::status(endpoint).permissions() & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  // Whatever that look did, the instance still takes a hand-over.
  Received got;
  first.listen(got.callback());
  SingleInstance later(endpoint);
  EXPECT_EQ(later.acquire({"x"}, "/"), Outcome::HandedOver);
  EXPECT_TRUE(got.wait_for(1));
}

TEST(HandOverMessage, MalformedOrDeepMessagesGiveNothing) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text : {std::string("not json"), std::string("[]"), deep,
                                  std::string(R"({"args":[["nested"]],"cwd":"/"})"),
                                  std::string(R"({"args":"one","cwd":7})")}) {
    std::vector<std::string> args;
    std::string cwd;
    decode_hand_over(text, args, cwd);
    EXPECT_TRUE(args.empty()) << text.substr(0, 40);
    EXPECT_EQ(cwd, "") << text.substr(0, 40);
  }
  std::vector<std::string> args;
  std::string cwd;
  decode_hand_over(encode_hand_over({"a", "b\"c"}, "/w"), args, cwd);
  EXPECT_EQ(args, (std::vector<std::string>{"a", "b\"c"}));
  EXPECT_EQ(cwd, "/w");
}

#ifndef _WIN32
TEST(SingleInstance, ASocketLeftByACrashedInstanceIsTakenOver) {
  testing::TempHome home;
  auto path = test_endpoint(home);
  fs::path keep = path;
  keep += ".keep";
  {
    // Bound and closed without unlinking, as after a crash.
    SingleInstance crashed(path);
    ASSERT_EQ(crashed.acquire({}, "/"), Outcome::First);
    ASSERT_EQ(::link(path.c_str(), keep.c_str()), 0);
  }
  fs::rename(keep, path);
  SingleInstance next(path);
  EXPECT_EQ(next.acquire({}, "/"), Outcome::First);
}
#endif

}  // namespace
}  // namespace vantreel::platform
