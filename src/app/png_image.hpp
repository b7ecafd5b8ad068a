#pragma once
// PNG decoding to 8-bit RGBA (the tray icon, and images that pages hand to the shell).
#include "shell/shell.hpp"

#include <span>

namespace vantreel::app {

// Decodes any PNG to 8-bit RGBA; refuses pictures over kMaxImagePixels before allocating them.
inline constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;
Result<shell::Image> decode_png_rgba(std::span<const unsigned char> png);

}  // namespace vantreel::app
