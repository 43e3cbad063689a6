// Small skins made by the tests: an RGBA canvas written as a PNG in any of the forms a skin
// may come in, the decoding of a head PNG back to pixels, and the chunk list of a PNG.
#pragma once

#include <png.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron::core::test {

using Pixel = std::array<std::uint8_t, 4>;

struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Pixel> pixels;

  Canvas(std::uint32_t w, std::uint32_t h, Pixel fill = {0, 0, 0, 255})
      : width(w), height(h), pixels(std::size_t{w} * h, fill) {}
  Pixel& at(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }
  const Pixel& at(std::uint32_t x, std::uint32_t y) const {
    return pixels[std::size_t{y} * width + x];
  }
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Pixel p) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) at(x, y) = p;
  }
};

// How a canvas is written. Grey forms take R as the grey level; Palette writes every distinct
// pixel as an entry with its alpha in a tRNS chunk.
enum class Form { Rgba8, Rgba16, Rgb8, GrayAlpha8, GrayAlpha16, Gray8, Palette };

namespace detail {
inline void append_png(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
inline void no_flush(png_structp) {}
}  // namespace detail

// Throws on failure (test code only: libpng's errors become exceptions through setjmp here).
namespace detail {
struct PngLayout {
  std::uint32_t width, height;
  int depth, type;
  bool interlaced, palette;
};
// The libpng calls of a write, alone in their frame: a failure longjmps back to the setjmp here,
// and nothing in this frame is changed after it or has a destructor.
[[gnu::noinline]] inline bool write_png(png_structp png, png_infop info, std::string& out,
                                        PngLayout layout, png_color* plte, int colours,
                                        png_byte* trns, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, &append_png, &no_flush);
  png_set_IHDR(png, info, layout.width, layout.height, layout.depth, layout.type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout.palette) {
    png_set_PLTE(png, info, plte, colours);
    png_set_tRNS(png, info, trns, colours, nullptr);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}
}  // namespace detail

inline std::string encode_png(const Canvas& c, Form form = Form::Rgba8, bool interlaced = false) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  int type = PNG_COLOR_TYPE_RGB_ALPHA;
  int depth = 8;
  switch (form) {
    case Form::Rgba8:
      break;
    case Form::Rgba16:
      depth = 16;
      break;
    case Form::Rgb8:
      type = PNG_COLOR_TYPE_RGB;
      break;
    case Form::GrayAlpha8:
      type = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
    case Form::GrayAlpha16:
      type = PNG_COLOR_TYPE_GRAY_ALPHA;
      depth = 16;
      break;
    case Form::Gray8:
      type = PNG_COLOR_TYPE_GRAY;
      break;
    case Form::Palette:
      type = PNG_COLOR_TYPE_PALETTE;
      break;
  }
  std::vector<Pixel> palette;
  std::vector<std::vector<std::uint8_t>> rows(c.height);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    auto& row = rows[y];
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const Pixel& p = c.at(x, y);
      auto put = [&](std::uint8_t v, std::uint8_t low) {
        row.push_back(v);
        if (depth == 16) row.push_back(low);
      };
      switch (form) {
        case Form::Rgba8:
        case Form::Rgba16:
          for (int k = 0; k < 4; ++k) put(p[k], static_cast<std::uint8_t>(0x5A + k));
          break;
        case Form::Rgb8:
          for (int k = 0; k < 3; ++k) put(p[k], 0);
          break;
        case Form::GrayAlpha8:
        case Form::GrayAlpha16:
          put(p[0], 0xC3);
          put(p[3], 0x3C);
          break;
        case Form::Gray8:
          put(p[0], 0);
          break;
        case Form::Palette: {
          std::size_t index = 0;
          while (index < palette.size() && palette[index] != p) ++index;
          if (index == palette.size()) palette.push_back(p);
          if (palette.size() > 256) throw std::runtime_error("more than 256 colours");
          row.push_back(static_cast<std::uint8_t>(index));
          break;
        }
      }
    }
  }
  std::vector<png_color> plte;
  std::vector<png_byte> trns;
  for (const Pixel& p : palette) {
    plte.push_back({p[0], p[1], p[2]});
    trns.push_back(p[3]);
  }
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  const bool written = detail::write_png(
      png, info, out,
      detail::PngLayout{c.width, c.height, depth, type, interlaced, form == Form::Palette},
      plte.data(), static_cast<int>(plte.size()), trns.data(), pointers.data());
  png_destroy_write_struct(&png, &info);
  if (!written) throw std::runtime_error("png write failed");
  return out;
}

// A PNG decoded to 8-bit RGBA by libpng's simplified reader; width 0 when it does not decode.
inline Canvas decode_png(const std::string& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return {0, 0};
  image.format = PNG_FORMAT_RGBA;
  Canvas c(image.width, image.height);
  std::vector<std::uint8_t> raw(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, raw.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return {0, 0};
  }
  for (std::size_t i = 0; i < c.pixels.size(); ++i)
    for (int k = 0; k < 4; ++k) c.pixels[i][k] = raw[i * 4 + k];
  return c;
}

inline std::uint32_t be32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<unsigned char>(s[at + 3]);
}

// The chunk types of a PNG in file order.
inline std::vector<std::string> chunk_types(const std::string& png) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png, at);
    types.push_back(png.substr(at + 4, 4));
    at += 12 + length;
  }
  return types;
}

inline std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::string chunk(const std::string& type, const std::string& data) {
  auto put32 = [](std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  };
  std::string out;
  put32(out, static_cast<std::uint32_t>(data.size()));
  out += type + data;
  put32(out, crc32_of(type + data));
  return out;
}

// A PNG whose header claims `width` x `height` RGBA pixels, followed by `idat_bytes` of
// image data that is no valid stream.
inline std::string claimed_png(std::uint32_t width, std::uint32_t height, std::size_t idat_bytes) {
  std::string ihdr;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string(idat_bytes, '\x78')) + chunk("IEND", "");
}

}  // namespace tessaron::core::test
