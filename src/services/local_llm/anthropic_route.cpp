#include "services/local_llm/anthropic_route.hpp"

namespace vantreel::services::local_llm {

Awaitable<Result<void>> handle_anthropic_request(boost::asio::ip::tcp::socket&, std::string, std::uint16_t,
                                                 AnthropicRouteOptions) {
  co_return make_error("Anthropic route not available yet");
}

}  // namespace vantreel::services::local_llm
