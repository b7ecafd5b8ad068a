#pragma once
// URL texts of the model registry: classification input, probe origins and endpoint paths.
#include <string>
#include <string_view>

namespace vantreel::services {

// True when the text parses as an absolute URL (scheme and, for the web schemes, a host).
bool is_absolute_url(std::string_view text);

// The origin a ping probes: scheme "://" host, plus ":" port when the URL names a port other
// than its scheme's default. A text that does not parse comes back unchanged.
std::string ping_probe_url(std::string_view url);

// "<base>/chat/completions" unless the base already holds "/chat/completions"; trailing slashes
// of the base are dropped first.
std::string openai_chat_url(std::string_view base_url);

// "<base>/v1/messages" unless the base already holds "/messages"; trailing slashes dropped first.
std::string anthropic_messages_url(std::string_view anthropic_url);

}  // namespace vantreel::services
