#pragma once
// A real sshd with the test user, a temporary HOME whose saved-server file names it, and a pool.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <memory>

#include "records/ssh_server.hpp"
#include "services/ssh/saved_servers.hpp"
#include "services/ssh/ssh_pool.hpp"
#include "support/loopback_sshd.hpp"
#include "support/temp_home.hpp"
#include "utils/fs.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {
inline void PrintTo(const ToolOutcome& o, std::ostream* os) {
  *os << (o.success ? "ok: " : "fail: ") << ::testing::PrintToString(o.output);
}
}  // namespace vantreel::services::agent

namespace vantreel::services::ssh::test {

using testing::LoopbackSshd;

template <class T>
T run_sync(Runtime& rt, Awaitable<T> op) {
  return boost::asio::co_spawn(rt.io(), std::move(op), boost::asio::use_future).get();
}

inline void write_saved(const std::vector<records::SSHServer>& servers) {
  auto w = write_file_atomic(ssh_servers_path(), records::write_ssh_server_list_pretty(servers));
  ASSERT_TRUE(w) << w.error();
}

inline records::SSHServer server_for(const LoopbackSshd& sshd, std::string id,
                                     std::string password = LoopbackSshd::kPassword) {
  return {std::move(id), "127.0.0.1", sshd.port(), LoopbackSshd::kUser, std::move(password), std::nullopt};
}

// A saved server that logs in as one of the fixture's users, with that user's password.
inline records::SSHServer server_as(const LoopbackSshd& sshd, std::string id, const LoopbackSshd::User& user) {
  return {std::move(id), "127.0.0.1", sshd.port(), user.name, user.password, std::nullopt};
}

// One sshd per test suite (tests that restart it make their own).
class SshTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sshd_ = std::make_unique<LoopbackSshd>(); }
  static void TearDownTestSuite() { sshd_.reset(); }

  void SetUp() override { write_saved({server_for(*sshd_, "box")}); }

  agent::ToolOutcome exec(SshClientPool& pool, std::string command, std::string id = "box", std::stop_token stop = {}) {
    return run_sync(rt, agent::exec_over_ssh(pool, std::move(command), std::move(id), stop, {}, agent::CommandUse::Model));
  }

  static std::unique_ptr<LoopbackSshd> sshd_;
  testing::TempHome home;
  Runtime rt{4, 4};
};

inline std::unique_ptr<LoopbackSshd> SshTest::sshd_;

}  // namespace vantreel::services::ssh::test
