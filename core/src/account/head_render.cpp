// libpng reports failures by longjmp to the setjmp of the current call. Every function here
// that calls libpng under a setjmp keeps only trivially destructible locals; the buffers and
// the error text live in the caller's frame, so a jump never skips a destructor.
#include "tessaron/core/account/head_render.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace tessaron::core {
namespace {

// libpng's own buffers (chunks held in memory and the like) for one skin.
constexpr png_alloc_size_t kDecoderMemoryLimit = 64u << 20;
// The IHDR limit of the decoder itself; ours (the size rule) comes right after the header,
// so this only keeps libpng from accepting what no PNG of a skin can be.
constexpr png_uint_32 kDecoderDimensionLimit = 65535;

// A fixed array keeps the sink trivially destructible. strncpy copies at most 255 bytes, so the
// last byte stays the terminator.
struct ErrorSink {
  char text[256] = {};
};

// Records the message, then jumps back to the setjmp of whichever wrapper is running (read_header,
// set_transforms, read_pixels or write_png).
void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  std::strncpy(sink->text, message != nullptr ? message : "png error", sizeof sink->text - 1);
  png_longjmp(png, 1);
}
// Warnings are dropped.
void on_png_warning(png_structp, png_const_charp) {}

struct MemoryInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
};

// The bound is checked as a subtraction, which cannot overflow because pos never exceeds size.
void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (length > in->size - in->pos) png_error(png, "Read Error: the file ends early");
  std::memcpy(out, in->data + in->pos, length);
  in->pos += length;
}

// Owned by the caller's frame, so the struct is destroyed normally after any jump. The info struct
// is handed to libpng only once it has been created.
struct Decoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ErrorSink sink;
  MemoryInput input;
  ~Decoder() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
};

// Reads up to the image data. False: the error is in decoder.sink.
bool read_header(Decoder& d, Header& header) {
  // setjmp answers nonzero when on_png_error jumps here, and the function then returns false with
  // the text left in the sink.
  if (setjmp(png_jmpbuf(d.png))) return false;
  png_set_user_limits(d.png, kDecoderDimensionLimit, kDecoderDimensionLimit);
  png_set_chunk_malloc_max(d.png, kDecoderMemoryLimit);
  png_set_chunk_cache_max(d.png, 1000);
  png_set_read_fn(d.png, &d.input, &read_from_memory);
  png_read_info(d.png, d.info);
  header.width = png_get_image_width(d.png, d.info);
  header.height = png_get_image_height(d.png, d.info);
  return true;
}

struct Layout {
  png_size_t row_bytes = 0;
  int color_type = 0;
  int bit_depth = 0;
};

// Asks for expansion to 8 bits (palette to RGB, small grey widened, tRNS to alpha) and for an
// opaque alpha channel wherever there is none.
bool set_transforms(Decoder& d, Layout& layout) {
  if (setjmp(png_jmpbuf(d.png))) return false;
  // After expand and add_alpha, the output is grey+alpha or RGBA at 8 or 16 bits. Grey is not
  // turned into RGB, and 16-bit samples are not stripped.
  png_set_expand(d.png);
  png_set_add_alpha(d.png, 0xFFFF, PNG_FILLER_AFTER);
  // With interlace handling requested, png_read_image delivers whole deinterlaced rows.
  png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  layout.row_bytes = png_get_rowbytes(d.png, d.info);
  layout.color_type = png_get_color_type(d.png, d.info);
  layout.bit_depth = png_get_bit_depth(d.png, d.info);
  return true;
}

bool read_pixels(Decoder& d, png_bytepp rows) {
  if (setjmp(png_jmpbuf(d.png))) return false;
  png_read_image(d.png, rows);
  return true;
}

std::string color_type_name(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return "Grayscale";
    case PNG_COLOR_TYPE_RGB:
      return "Rgb";
    case PNG_COLOR_TYPE_PALETTE:
      return "Indexed";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return "GrayscaleAlpha";
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return "Rgba";
    default:
      return std::to_string(color_type);
  }
}

std::string bit_depth_name(int depth) {
  switch (depth) {
    case 1:
      return "One";
    case 2:
      return "Two";
    case 4:
      return "Four";
    case 8:
      return "Eight";
    case 16:
      return "Sixteen";
    default:
      return std::to_string(depth);
  }
}

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

Result<Image> decode_skin(std::span<const std::uint8_t> bytes) {
  Decoder d;
  d.input = MemoryInput{bytes.data(), bytes.size(), 0};
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.sink, &on_png_error, &on_png_warning);
  if (d.png != nullptr) d.info = png_create_info_struct(d.png);
  if (d.png == nullptr || d.info == nullptr) return fail(skin_image_error("out of memory"));

  Header header;
  if (!read_header(d, header)) return fail(skin_image_error(d.sink.text));
  const std::uint32_t w = header.width;
  const std::uint32_t h = header.height;
  // The width must be a nonzero multiple of 64, and the height must equal it or be half of it. So
  // 64×64 and 128×64 pass, while 64×48 and 0×0 are refused.
  if (w == 0 || w % 64 != 0 || (h != w && h != w / 2) || w > kMaxSkinWidth) {
    return fail(skin_image_error("размер " + std::to_string(w) + "\u00D7" + std::to_string(h) +
                                 " не похож на скин"));
  }

  Layout layout;
  if (!set_transforms(d, layout)) return fail(skin_image_error(d.sink.text));
  // This guards row_bytes × h against overflowing size_t before the buffer is allocated.
  if (layout.row_bytes > std::numeric_limits<std::size_t>::max() / h) {
    return fail(skin_image_error("слишком большая"));
  }
  std::vector<std::uint8_t> decoded;
  std::vector<png_bytep> rows;
  // A size that passes the checks may still be too large to allocate; that is reported as "too
  // large" and does not throw.
  try {
    decoded.assign(layout.row_bytes * h, 0);
    rows.resize(h);
  } catch (const std::bad_alloc&) {
    return fail(skin_image_error("слишком большая"));
  }
  for (std::uint32_t y = 0; y < h; ++y) rows[y] = decoded.data() + layout.row_bytes * y;
  if (!read_pixels(d, rows.data())) return fail(skin_image_error(d.sink.text));

  Image image{w, h, {}};
  const int type = layout.color_type;
  const int depth = layout.bit_depth;
  // Only these four layouts can be mapped to RGBA8; any other is reported by its color type and
  // depth names.
  if (type == PNG_COLOR_TYPE_RGB_ALPHA && depth == 8) {
    image.rgba = std::move(decoded);
  } else if (type == PNG_COLOR_TYPE_RGB_ALPHA && depth == 16) {
    image.rgba = rgba16_to_rgba8(decoded);
  } else if (type == PNG_COLOR_TYPE_GRAY_ALPHA && depth == 8) {
    image.rgba = gray_alpha_to_rgba8(decoded);
  } else if (type == PNG_COLOR_TYPE_GRAY_ALPHA && depth == 16) {
    image.rgba = gray_alpha16_to_rgba8(decoded);
  } else {
    return fail(skin_image_error("формат " + color_type_name(type) + " " + bit_depth_name(depth)));
  }
  return image;
}

void write_to_string(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}
void flush_nothing(png_structp) {}

struct Encoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ErrorSink sink;
  ~Encoder() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

bool write_png(Encoder& e, std::string& out, png_uint_32 side, png_bytepp rows) {
  if (setjmp(png_jmpbuf(e.png))) return false;
  png_set_write_fn(e.png, &out, &write_to_string, &flush_nothing);
  png_set_IHDR(e.png, e.info, side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(e.png, e.info);
  png_write_image(e.png, rows);
  png_write_end(e.png, nullptr);
  return true;
}

// `pixels` must hold side × side × 4 bytes of RGBA8; each entry of `rows` points into it, one row
// every side × 4 bytes.
Result<std::string> encode_head(std::vector<std::uint8_t>& pixels, std::uint32_t side) {
  Encoder e;
  e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e.sink, &on_png_error, &on_png_warning);
  if (e.png != nullptr) e.info = png_create_info_struct(e.png);
  if (e.png == nullptr || e.info == nullptr) return fail(face_encode_error("out of memory"));
  std::vector<png_bytep> rows(side);
  for (std::uint32_t y = 0; y < side; ++y) rows[y] = pixels.data() + std::size_t{side} * 4 * y;
  std::string out;
  if (!write_png(e, out, side, rows.data())) return fail(face_encode_error(e.sink.text));
  return out;
}

// Grey+alpha pixels whose samples take `sample_bytes` each (the first byte is the high one).
std::vector<std::uint8_t> gray_alpha_samples_to_rgba8(std::span<const std::uint8_t> pixels,
                                                      std::size_t sample_bytes) {
  // Only the high byte of each sample is kept. The stride is 2 for 8-bit samples and 4 for 16-bit
  // ones, and a trailing partial pixel is dropped.
  const std::size_t stride = 2 * sample_bytes;
  std::vector<std::uint8_t> out(pixels.size() / stride * 4);
  for (std::size_t p = 0; p < pixels.size() / stride; ++p) {
    const std::uint8_t g = pixels[p * stride];
    out[p * 4] = g;
    out[p * 4 + 1] = g;
    out[p * 4 + 2] = g;
    out[p * 4 + 3] = pixels[p * stride + sample_bytes];
  }
  return out;
}

// A rounded alpha mix: hat 255, face 0 and alpha 128 give (32640 + 127) / 255 = 128.
std::uint8_t blend(std::uint8_t hat, std::uint8_t face, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((hat * alpha + face * (255 - alpha) + 127) / 255);
}

}  // namespace

CoreError skin_image_error(std::string_view text) {
  return CoreError::app("skin", "картинка скина: " + std::string(text));
}

CoreError face_encode_error(std::string_view text) {
  return CoreError::app("skin", "лицо скина: " + std::string(text));
}

// Keeps the first, high byte of each big-endian 16-bit sample, halving the size.
std::vector<std::uint8_t> rgba16_to_rgba8(std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> out(pixels.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = pixels[i * 2];
  return out;
}

std::vector<std::uint8_t> gray_alpha_to_rgba8(std::span<const std::uint8_t> pixels) {
  return gray_alpha_samples_to_rgba8(pixels, 1);
}

std::vector<std::uint8_t> gray_alpha16_to_rgba8(std::span<const std::uint8_t> pixels) {
  return gray_alpha_samples_to_rgba8(pixels, 2);
}

// Square skins always draw the hat. For a 2:1 skin, the hat region (x from 32s to 64s, y below
// 32s) counts only if some pixel there has alpha below 128; a fully opaque region is left out.
bool hat_visible(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (height == width) return true;
  const std::size_t s = width / 64;
  for (std::size_t y = 0; y < 32 * s && y < height; ++y) {
    for (std::size_t x = 32 * s; x < 64 * s; ++x) {
      if (rgba[(y * width + x) * 4 + 3] < 128) return true;
    }
  }
  return false;
}

// With s = w / 64, the face is the 8s-square at (8s, 8s) and the hat is at (40s, 8s). For example,
// w = 128 gives s = 2, side = 16, the face at (16, 16) and the hat at (80, 16).
Result<std::string> render_player_head(std::span<const std::uint8_t> skin_png) {
  auto image = decode_skin(skin_png);
  if (!image) return fail(std::move(image.error()));
  const std::uint32_t w = image->width;
  const std::size_t s = w / 64;
  const auto side = static_cast<std::uint32_t>(8 * s);
  const bool hat = hat_visible(image->rgba, w, image->height);
  const auto& in = image->rgba;

  std::vector<std::uint8_t> head;
  head.reserve(std::size_t{side} * side * 4);
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      const std::uint8_t* face = &in[((8 * s + y) * w + 8 * s + x) * 4];
      const std::uint8_t* top = &in[((8 * s + y) * w + 40 * s + x) * 4];
      // The hat is blended by its own alpha; without a hat only the face's colour is used. The
      // output alpha is always 255.
      for (int c = 0; c < 3; ++c) head.push_back(hat ? blend(top[c], face[c], top[3]) : face[c]);
      head.push_back(255);
    }
  }
  return encode_head(head, side);
}

}  // namespace tessaron::core
