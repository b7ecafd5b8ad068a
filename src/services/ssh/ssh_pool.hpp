#pragma once
// The pool of open SSH client sessions, keyed by the id of a saved server. One pool per process,
// registered empty at start-up as a managed state; the SSH client fills and empties it. The map
// is touched only on the pool's strand (its async mutex), which a coroutine may hold across
// waits.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <map>
#include <memory>
#include <string>

namespace vantreel::services::ssh {

struct SshClientSession;  // an open session, defined by the SSH client

struct SshClientPool {
  explicit SshClientPool(boost::asio::any_io_executor executor) : strand(boost::asio::make_strand(executor)) {}
  boost::asio::strand<boost::asio::any_io_executor> strand;
  std::map<std::string, std::shared_ptr<SshClientSession>> sessions;
};

inline std::shared_ptr<SshClientPool> ssh_client_pool(boost::asio::any_io_executor executor) {
  return std::make_shared<SshClientPool>(std::move(executor));
}

}  // namespace vantreel::services::ssh
