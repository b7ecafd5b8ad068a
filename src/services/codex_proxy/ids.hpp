#pragma once
// Ids the proxy invents: response ids, tool-call ids and the random text behind them.
#include <cstddef>
#include <string>

namespace vantreel::services::codex_proxy {

// Appends `count` characters drawn uniformly from 0-9a-z (no modulo bias) from a fast per-thread
// generator seeded from the operating system's: unique with overwhelming odds, not secret (ids
// only, never keys or tokens).
void random_base36(std::size_t count, std::string& out);

// "resp_" followed by 16 random characters (21 in all).
std::string new_response_id();
// "call_" followed by 10 random characters (15 in all).
std::string new_call_id();

}  // namespace vantreel::services::codex_proxy
