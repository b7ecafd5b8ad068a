#include "services/ssh/connection_test.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "services/secret_envelope.hpp"
#include "ssh_fixture.hpp"
#include "support/closed_port.hpp"

namespace vantreel::services::ssh::test {
namespace {

using namespace std::chrono_literals;

class ConnectionTest : public SshTest {
 protected:
  records::SshTestResult test(std::string password, std::uint16_t port = 0, ConnectionTestOptions o = {}) {
    return run_sync(rt, test_ssh_connection("127.0.0.1", port ? port : sshd_->port(), LoopbackSshd::kUser,
                                            std::move(password), o));
  }
};

TEST_F(ConnectionTest, ASuccessfulTestNamesTheTimeAndTheSystem) {
  for (std::string password : {std::string(LoopbackSshd::kPassword), *encrypt_api_key(LoopbackSshd::kPassword)}) {
    records::SshTestResult r = test(password);
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_TRUE(std::regex_match(r.message, std::regex("OK \\([0-9]+ms\\) \u2014 Linux .*"))) << r.message;
  }
}

TEST_F(ConnectionTest, FailuresAreDescribedInPlainWords) {
  // A listener that accepts the connection and never says a word.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  ConnectionTestOptions quick;
  quick.open_limit = 1s;

  struct Case {
    const char* name;
    std::string password;
    std::uint16_t port;
    std::string want;
  } cases[] = {
      {"wrong password", "nope", 0, "Connection failed: Password authentication failed"},
      // Without its last colon the prefix is no envelope: the text itself is the (wrong) password.
      {"near envelope", "enc:v1" + std::string(LoopbackSshd::kPassword), 0,
       "Connection failed: Password authentication failed"},
      {"nothing listens", "x", testing::closed_loopback_port(), "Connection failed: Connection timed out or refused"},
      {"silent server", "x", ntohs(addr.sin_port),
       "Connection failed: Ssh error occured: the server did not complete the SSH exchange within 1s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records::SshTestResult r = test(c.password, c.port, quick);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.want);
  }
  ::close(silent);
}

TEST(DescribeConnectError, EachKindHasItsLine) {
  struct Case {
    SshError error;
    const char* want;
  } cases[] = {
      {{SshErrorKind::HostNotFound, "Invalid address was provided: Name or service not known"},
       "Connection failed: Host not found (DNS resolution failed)"},
      {{SshErrorKind::ConnectRefused, "Ssh error occured: Connection refused (os error 111)", 111},
       "Connection failed: Connection timed out or refused"},
      {{SshErrorKind::ConnectTimedOut, "Ssh error occured: Connection timed out (os error 110)", 110},
       "Connection failed: Connection timed out or refused"},
      {{SshErrorKind::AccessDenied, "Ssh error occured: Operation not permitted (os error 1)", 1},
       "Connection failed: Permission denied by firewall"},
      {{SshErrorKind::OtherOs, "Ssh error occured: No route to host (os error 113)", 113},
       "Connection failed: No route to host (os error 113)"},
      {{SshErrorKind::HostKeyChanged, "Host key of x has changed"}, "Connection failed: Host key of x has changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(describe_ssh_connect_error(c.error), c.want);
  }
}

}  // namespace
}  // namespace vantreel::services::ssh::test
