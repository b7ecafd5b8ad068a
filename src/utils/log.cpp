#include "utils/log.hpp"

#include <cstdio>

namespace vantreel::log {

// Until the file logger is installed, records at Info and above go to standard output.
void write(Level level, std::string_view target, std::string_view message) {
  if (level > Level::Info) return;
  static constexpr const char* names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  std::fprintf(stdout, "[%.*s][%s] %.*s\n", static_cast<int>(target.size()), target.data(),
               names[static_cast<int>(level)], static_cast<int>(message.size()), message.data());
}

}  // namespace vantreel::log
