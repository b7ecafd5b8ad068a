#pragma once
// The text of a caught exception, for the places that turn whatever a handler threw into a
// failure answer: what() of a std::exception, else `fallback`.
#include <exception>
#include <string>
#include <string_view>

namespace vantreel {

inline std::string exception_text(const std::exception_ptr& e, std::string_view fallback) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return std::string(fallback);
  }
}

}  // namespace vantreel
