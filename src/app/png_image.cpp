#include "app/png_image.hpp"

#include <png.h>

namespace vantreel::app {

Result<shell::Image> decode_png_rgba(std::span<const unsigned char> png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return make_error(img.message);
  img.format = PNG_FORMAT_RGBA;
  if (static_cast<std::uint64_t>(img.width) * img.height > kMaxImagePixels) {
    png_image_free(&img);
    return make_error("the picture is too large");
  }
  shell::Image out;
  out.width = img.width;
  out.height = img.height;
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return make_error(msg);
  }
  return out;
}

}  // namespace vantreel::app
