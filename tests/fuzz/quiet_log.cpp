// The fuzzers link this in place of the real logger: warnings about odd input are expected by
// the thousand and would drown the fuzzer's own output.
#include "utils/log.hpp"

namespace vantreel::log {
void write(Level, std::string_view, std::string_view) {}
}  // namespace vantreel::log
