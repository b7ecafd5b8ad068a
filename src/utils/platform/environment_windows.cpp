#include "utils/platform/environment.hpp"

#include <windows.h>

#include "utils/platform/win_text.hpp"
#include "utils/utf8.hpp"

namespace vantreel::platform {

namespace {

// Whether UTF-16 text is well formed (no lone surrogate), so that it has a UTF-8 form.
bool well_formed(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Windows itself looks variables up without regard to case.
std::optional<std::string> env_value_any_case(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  auto value = environment_variable(utf8_to_wide(name).c_str());
  if (!value) return std::nullopt;
  if (!well_formed(*value)) return std::nullopt;
  return wide_to_utf8(*value);
}

std::string lower_text(std::string_view text) {
  std::wstring wide = utf8_to_wide(utf8::to_valid(text));
  if (wide.empty()) return {};
  int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), nullptr,
                          0, nullptr, nullptr, 0);
  if (n <= 0) return wide_to_utf8(wide);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                  nullptr, nullptr, 0);
  return wide_to_utf8(out);
}

}  // namespace vantreel::platform
