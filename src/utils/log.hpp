#pragma once
// The process-wide logger. Every subsystem logs through these calls; the target is the module
// path of the code that logs ("vantreel_core", "vantreel_core::services::codex_proxy::server").
// The message begins with its bracketed component tag ("[Setup] ...").
#include <fmt/format.h>

#include <string_view>

namespace vantreel::log {

enum class Level { Error, Warn, Info, Debug, Trace };

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

template <class... A>
void errorf(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warnf(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void infof(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace vantreel::log
