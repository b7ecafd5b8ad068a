#pragma once
// Raster images for the avatar: decoding by file extension (PNG, JPEG), scaling into a square
// bound, PNG encoding. Pixel formats are kept (grey or colour, with or without alpha, 8 or 16 bits).
#include "utils/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantreel::commands::avatar_image {

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;        // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  unsigned bytes_per_channel = 1;  // 1 or 2 (16-bit, native byte order)
  std::vector<std::uint8_t> pixels;
};

Result<Raster> decode_file(const std::filesystem::path& path);
Result<Raster> decode_png(const std::vector<std::uint8_t>& bytes);
Result<Raster> decode_jpeg(const std::vector<std::uint8_t>& bytes);

// The size that fits within bound x bound, keeping the aspect ratio (one side becomes bound).
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t bound);
// Area-average reduction; where an output pixel covers less than one source pixel, linear blending.
Raster resize(const Raster& src, std::uint32_t w, std::uint32_t h);

Result<std::vector<std::uint8_t>> encode_png(const Raster& img);

}  // namespace vantreel::commands::avatar_image
