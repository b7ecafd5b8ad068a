#include "commands/avatar_image.hpp"

#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"

#include <png.h>
// jpeglib.h needs FILE and size_t first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace vantreel::commands::avatar_image {

namespace {
std::string lower_ext(const std::filesystem::path& p) {
  std::string e = platform::path_text(p.extension());
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

// One decoded picture may take at most this much memory; a larger one is refused before any
// pixel buffer is allocated (a small file can announce an enormous picture).
constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

Error too_large(std::uint64_t bytes) {
  return make_error(fmt::format("the decoded image would take {} bytes, more than the limit of {} bytes", bytes,
                                kMaxDecodedBytes));
}

png_uint_32 png_format_of(const Raster& r) {
  png_uint_32 f = 0;
  if (r.channels >= 3) f |= PNG_FORMAT_FLAG_COLOR;
  if (r.channels == 2 || r.channels == 4) f |= PNG_FORMAT_FLAG_ALPHA;
  if (r.bytes_per_channel == 2) f |= PNG_FORMAT_FLAG_LINEAR;
  return f;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
}  // namespace

Result<Raster> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return make_error(img.message);
  img.format &= ~static_cast<png_uint_32>(PNG_FORMAT_FLAG_COLORMAP);  // palette images are expanded
  Raster r;
  r.width = img.width;
  r.height = img.height;
  r.channels = PNG_IMAGE_SAMPLE_CHANNELS(img.format);
  r.bytes_per_channel = PNG_IMAGE_SAMPLE_COMPONENT_SIZE(img.format);
  if (std::uint64_t need = static_cast<std::uint64_t>(img.width) * img.height * r.channels * r.bytes_per_channel;
      need > kMaxDecodedBytes) {
    png_image_free(&img);
    return too_large(need);
  }
  r.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, r.pixels.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return make_error(msg);
  }
  return r;
}

Result<Raster> decode_jpeg(const std::vector<std::uint8_t>& bytes) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // Held through a pointer that is set before setjmp, so a longjmp leaves it intact.
  auto r = std::make_unique<Raster>();
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return make_error(err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE) cinfo.out_color_space = JCS_GRAYSCALE;
  else cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  r->width = cinfo.output_width;
  r->height = cinfo.output_height;
  r->channels = static_cast<unsigned>(cinfo.output_components);
  r->bytes_per_channel = 1;
  if (std::uint64_t need = static_cast<std::uint64_t>(r->width) * r->height * r->channels; need > kMaxDecodedBytes) {
    jpeg_destroy_decompress(&cinfo);
    return too_large(need);
  }
  r->pixels.resize(static_cast<std::size_t>(r->width) * r->height * r->channels);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = r->pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * r->width * r->channels;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return std::move(*r);
}

Result<Raster> decode_file(const std::filesystem::path& path) {
  std::string ext = lower_ext(path);
  bool png = ext == ".png", jpeg = ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif";
  if (!png && !jpeg) return make_error("The image format could not be determined");
  auto text = read_file(path);
  if (!text) return Error{text.error()};
  std::vector<std::uint8_t> bytes(text->begin(), text->end());
  return png ? decode_png(bytes) : decode_jpeg(bytes);
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t bound) {
  double f = std::min(static_cast<double>(bound) / w, static_cast<double>(bound) / h);
  auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(w * f)));
  auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(h * f)));
  return {std::min(nw, bound), std::min(nh, bound)};
}

Raster resize(const Raster& src, std::uint32_t w, std::uint32_t h) {
  Raster out{w, h, src.channels, src.bytes_per_channel, {}};
  out.pixels.resize(static_cast<std::size_t>(w) * h * src.channels * src.bytes_per_channel);
  const unsigned c = src.channels;
  auto sample = [&](std::uint32_t x, std::uint32_t y, unsigned ch) -> double {
    std::size_t i = (static_cast<std::size_t>(y) * src.width + x) * c + ch;
    if (src.bytes_per_channel == 2) {
      std::uint16_t v;
      std::memcpy(&v, src.pixels.data() + i * 2, 2);
      return v;
    }
    return src.pixels[i];
  };
  auto store = [&](std::uint32_t x, std::uint32_t y, unsigned ch, double v) {
    std::size_t i = (static_cast<std::size_t>(y) * w + x) * c + ch;
    double maxv = src.bytes_per_channel == 2 ? 65535.0 : 255.0;
    v = std::clamp(std::round(v), 0.0, maxv);
    if (src.bytes_per_channel == 2) {
      auto u = static_cast<std::uint16_t>(v);
      std::memcpy(out.pixels.data() + i * 2, &u, 2);
    } else {
      out.pixels[i] = static_cast<std::uint8_t>(v);
    }
  };
  // Per axis: the source span each output pixel covers. Spans wider than one source pixel are
  // averaged by coverage; narrower ones are blended linearly between neighbours.
  struct Tap {
    std::uint32_t index;
    double weight;
  };
  auto taps_for = [](std::uint32_t out_n, std::uint32_t in_n) {
    std::vector<std::vector<Tap>> taps(out_n);
    double scale = static_cast<double>(in_n) / out_n;
    for (std::uint32_t o = 0; o < out_n; ++o) {
      if (scale > 1.0) {
        double a = o * scale, b = a + scale;
        for (auto i = static_cast<std::uint32_t>(a); i < in_n && i < b; ++i) {
          double cover = std::min<double>(b, i + 1) - std::max<double>(a, i);
          if (cover > 0) taps[o].push_back({i, cover / scale});
        }
      } else {
        double centre = (o + 0.5) * scale - 0.5;
        centre = std::clamp(centre, 0.0, static_cast<double>(in_n - 1));
        auto i0 = static_cast<std::uint32_t>(centre);
        std::uint32_t i1 = std::min(i0 + 1, in_n - 1);
        double t = centre - i0;
        taps[o].push_back({i0, 1.0 - t});
        if (i1 != i0 && t > 0) taps[o].push_back({i1, t});
      }
    }
    return taps;
  };
  auto tx = taps_for(w, src.width), ty = taps_for(h, src.height);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned ch = 0; ch < c; ++ch) {
        double acc = 0;
        for (auto& a : ty[y])
          for (auto& b : tx[x]) acc += sample(b.index, a.index, ch) * a.weight * b.weight;
        store(x, y, ch, acc);
      }
  return out;
}

Result<std::vector<std::uint8_t>> encode_png(const Raster& r) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = r.width;
  img.height = r.height;
  img.format = png_format_of(r);
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(img, size, 0, r.pixels.data(), 0, nullptr)) return make_error(img.message);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, r.pixels.data(), 0, nullptr))
    return make_error(img.message);
  out.resize(size);
  return out;
}

}  // namespace vantreel::commands::avatar_image
