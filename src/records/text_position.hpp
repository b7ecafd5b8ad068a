#pragma once
// A place in a text, kept as data until an error text is made from it.
#include <cstddef>

namespace vantreel::records {

struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

}  // namespace vantreel::records
