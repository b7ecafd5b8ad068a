#pragma once
// The agent and parasite session maps: one each per process, registered empty at start-up as
// managed states; the agent services fill them. A map is touched only on its strand (its async
// mutex), which a coroutine may hold across waits.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <map>
#include <memory>
#include <string>

namespace vantreel::services::agent {

struct AgentSession;     // a conversation with a model, defined by the agent service
struct ParasiteSession;  // a conversation driven through an installed tool, likewise

template <class Session>
struct SessionMap {
  explicit SessionMap(boost::asio::any_io_executor executor) : strand(boost::asio::make_strand(executor)) {}
  boost::asio::strand<boost::asio::any_io_executor> strand;
  std::map<std::string, std::shared_ptr<Session>> sessions;
};

using AgentSessionMap = SessionMap<AgentSession>;
using ParasiteSessionMap = SessionMap<ParasiteSession>;

inline std::shared_ptr<AgentSessionMap> new_agent_session_map(boost::asio::any_io_executor executor) {
  return std::make_shared<AgentSessionMap>(std::move(executor));
}
inline std::shared_ptr<ParasiteSessionMap> new_parasite_session_map(boost::asio::any_io_executor executor) {
  return std::make_shared<ParasiteSessionMap>(std::move(executor));
}

}  // namespace vantreel::services::agent
