#pragma once
// Small helpers for the record tables: the message of a text-reading error without its
// " at line N column M" suffix.
#include <string>

#include "utils/result.hpp"

namespace vantreel::records::test {

// "<ok>" for a success; the message for an error read from text, or the whole error followed by
// " <no position>" when it lacks the position suffix.
template <class T>
std::string text_error(const Result<T>& r) {
  if (r.ok()) return "<ok>";
  const std::string& e = r.error();
  auto at = e.rfind(" at line ");
  if (at == std::string::npos || e.find(" column ", at) == std::string::npos) return e + " <no position>";
  return e.substr(0, at);
}

// The error of a value read (IPC argument), which never carries a position.
template <class T>
std::string value_error(const Result<T>& r) {
  if (r.ok()) return "<ok>";
  return r.error();
}

}  // namespace vantreel::records::test
