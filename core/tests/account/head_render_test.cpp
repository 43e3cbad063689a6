/*
 * Tests render_player_head, which turns skin PNG bytes into a square head PNG 8 pixels per scale
 * unit wide: the face region with the hat region blended over it. The tests cover the output
 * layout, the alpha blending, the rule for 2:1 skins, each input pixel format, the refusals of
 * wrong sizes and non-PNG data, and the format converters. Global operator new and delete are
 * replaced so that one test can record the largest single allocation made while rendering an
 * oversized header.
 */
#include "tessaron/core/account/head_render.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "account/skin_fixtures.hpp"

// The largest single allocation of operator new on a thread while it counts: shows that a
// hostile header is refused before any buffer of its claimed size is asked for.
namespace {
// These are thread-local so that allocations made by other threads are not counted.
thread_local bool g_counting = false;
thread_local std::size_t g_largest = 0;
}  // namespace

// Every unaligned form is replaced, so that no allocation of another allocator (a sanitizer's)
// is ever freed here. They allocate with malloc and free with free, which GCC cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// A zero-size request asks malloc for one byte, so operator new still returns a distinct non-null
// pointer for size zero.
void* counted_malloc(std::size_t size) noexcept {
  if (g_counting && size > g_largest) g_largest = size;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace
void* operator new(std::size_t size) {
  // The throwing forms turn a null from malloc into std::bad_alloc; the nothrow forms below pass
  // the null through.
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
// The sized forms ignore the size because free does not need it.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace tessaron::core {
namespace {

using test::Canvas;
using test::Form;
using test::Pixel;

// Views the string's bytes as a span of uint8_t without copying them.
Result<std::string> render(const std::string& png) {
  return render_player_head(
      std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

Canvas render_ok(const std::string& png) {
  auto out = render(png);
  EXPECT_TRUE(out) << (out ? "" : out.error().display());
  // On failure an empty canvas is returned, so the test goes on and fails at its size check
  // instead of crashing.
  return out ? test::decode_png(*out) : Canvas(0, 0);
}

// A skin whose face and hat regions (scale s) hold the given colours.
Canvas skin(std::uint32_t w, std::uint32_t h, Pixel face, Pixel hat) {
  Canvas c(w, h, {90, 90, 90, 255});
  // s is the scale, 1 for 64-wide skins and 2 for 128-wide ones; the face and hat regions are
  // scaled by it.
  const std::uint32_t s = w / 64;
  c.fill(8 * s, 8 * s, 16 * s, 16 * s, face);
  c.fill(40 * s, 8 * s, 48 * s, 16 * s, hat);
  return c;
}

TEST(HeadRender, HeadIsEightScaleSquareOpaqueAndHasOnlyTheThreeChunks) {
  struct Case {
    std::uint32_t w, h, side;
  };
  // The width alone sets the scale: 128x64 gives a 16-pixel head like 128x128, and 64x32 gives 8
  // like 64x64.
  for (const Case c : {Case{64, 64, 8}, Case{128, 128, 16}, Case{128, 64, 16}, Case{64, 32, 8}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto out = render(test::encode_png(skin(c.w, c.h, {1, 2, 3, 0}, {4, 5, 6, 255})));
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_THAT(test::chunk_types(*out), ::testing::ElementsAre("IHDR", "IDAT", "IEND"));
    // IHDR: width, height, depth 8, colour type 6, no interlace.
    EXPECT_EQ(test::be32(*out, 16), c.side);
    EXPECT_EQ(test::be32(*out, 20), c.side);
    EXPECT_EQ(out->substr(24, 5), std::string("\x08\x06\x00\x00\x00", 5));
    const Canvas head = test::decode_png(*out);
    ASSERT_EQ(head.width, c.side);
    // Every output pixel is opaque even though the face alpha in the input is 0.
    for (const Pixel& p : head.pixels) EXPECT_EQ(p[3], 255);
  }
}

TEST(HeadRender, BlendsTheHatOverTheFaceByItsAlpha) {
  Canvas c(64, 64);
  struct Case {
    Pixel face, hat, want;
  };
  // Worked case two: red is 200·128/255 + 10·127/255 ≈ 100.4 + 5.0, giving 105. Case one gives red
  // 128 and blue 127 the same way. A hat alpha of 0 leaves the face, and 255 replaces it.
  const Case cases[] = {
      {{0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 255}},
      {{10, 20, 30, 255}, {200, 100, 50, 128}, {105, 60, 40, 255}},
      {{10, 20, 30, 0}, {200, 100, 50, 0}, {10, 20, 30, 255}},  // the face's alpha is not used
      {{10, 20, 30, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},
  };
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    // Case i goes in column i of skin row 9 in both the face and the hat, so it lands at head
    // pixel (i, 1).
    c.at(8 + i, 9) = cases[i].face;
    c.at(40 + i, 9) = cases[i].hat;
  }
  const Canvas head = render_ok(test::encode_png(c));
  ASSERT_EQ(head.width, 8u);
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(head.at(i, 1), cases[i].want) << "case " << i;
  }
}

TEST(HeadRender, TwoToOneSkinsUseTheHatOnlyWhenTheRightHalfHasATransparentPixel) {
  const Pixel face{10, 20, 30, 255};
  const Pixel hat{200, 100, 50, 255};
  struct Case {
    std::uint8_t alpha;  // of pixel (63, 31), outside the hat region
    Pixel want;
  };
  // Pixel (63, 31) is outside both regions. Alpha 128 still counts as opaque and keeps the face;
  // 127 counts as transparent, so the opaque hat is drawn.
  for (const Case c : {Case{255, face}, Case{128, face}, Case{127, hat}}) {
    SCOPED_TRACE(int(c.alpha));
    Canvas s = skin(64, 32, face, hat);
    s.at(63, 31) = {0, 0, 0, c.alpha};
    const Canvas head = render_ok(test::encode_png(s));
    ASSERT_EQ(head.width, 8u);
    EXPECT_EQ(head.at(3, 3), c.want);
  }
  // Square skins always use it, also when it is fully transparent.
  const Canvas square = render_ok(test::encode_png(skin(64, 64, face, {1, 1, 1, 0})));
  EXPECT_EQ(square.at(0, 0), face);
}

TEST(HeadRender, EveryPixelFormatGivesTheHeadOfItsEightBitRgbaEquivalent) {
  Canvas c(64, 64, {0, 0, 0, 255});
  for (std::uint32_t y = 8; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // Each face pixel gets its own grey level. The hat alpha x*36 runs from 0 to 252 across a
      // row, so every column blends differently.
      const auto v = static_cast<std::uint8_t>(y * 16 + x * 3);
      c.at(8 + x, y) = {v, v, v, 255};
      c.at(40 + x, y) = {static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(255 - v),
                         static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(x * 36)};
    }
  }
  // Formats without alpha encode this copy, whose alpha is forced to 255, and are compared with
  // its head.
  Canvas opaque = c;  // for the forms without alpha
  for (auto& p : opaque.pixels) p[3] = 255;
  // The 8-bit RGBA encoding gives the reference heads the other formats must match exactly.
  const Canvas want = render_ok(test::encode_png(c));
  const Canvas want_opaque = render_ok(test::encode_png(opaque));
  struct Case {
    Form form;
    bool alpha;
    bool interlaced;
  };
  for (const Case f : {Case{Form::Rgba16, true, false}, Case{Form::GrayAlpha8, true, false},
                       Case{Form::GrayAlpha16, true, false}, Case{Form::Palette, true, false},
                       Case{Form::Rgb8, false, false}, Case{Form::Gray8, false, false},
                       Case{Form::Rgba8, true, true}}) {
    SCOPED_TRACE(static_cast<int>(f.form));
    const Canvas head = render_ok(test::encode_png(f.alpha ? c : opaque, f.form, f.interlaced));
    EXPECT_EQ(head.pixels, (f.alpha ? want : want_opaque).pixels);
  }
  // A grey skin gives a grey head.
  for (const Pixel& p : want.pixels) EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
}

TEST(HeadRender, ConvertersKeepHighBytesAndCopyGrey) {
  const std::vector<std::uint8_t> rgba16{1, 2, 3, 4, 5, 6, 7, 8};
  // PNG stores 16-bit samples big-endian, so the kept high byte is the first of each pair: 1, 3,
  // 5, 7.
  EXPECT_EQ(rgba16_to_rgba8(rgba16), (std::vector<std::uint8_t>{1, 3, 5, 7}));
  const std::vector<std::uint8_t> ga{9, 200, 10, 0};
  // Each grey value is copied into red, green and blue, and its alpha is kept.
  EXPECT_EQ(gray_alpha_to_rgba8(ga), (std::vector<std::uint8_t>{9, 9, 9, 200, 10, 10, 10, 0}));
  const std::vector<std::uint8_t> ga16{9, 1, 200, 2};
  EXPECT_EQ(gray_alpha16_to_rgba8(ga16), (std::vector<std::uint8_t>{9, 9, 9, 200}));
}

TEST(HeadRender, RefusesImagesOfTheWrongSizeAndDataThatIsNoPng) {
  for (const auto& [w, h] :
       {std::pair{100u, 50u}, {64u, 48u}, {64u, 128u}, {32u, 32u}, {8192u, 8192u}}) {
    // Only 8192x8192 exceeds 64*128 pixels; it is sent as a header that claims the size instead of
    // being fully encoded.
    const std::string png =
        w * h > 64 * 128 ? test::claimed_png(w, h, 16) : test::encode_png(Canvas(w, h));
    auto out = render(png);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(),
              CoreError::app("skin", "картинка скина: размер " + std::to_string(w) + "×" +
                                         std::to_string(h) + " не похож на скин"));
  }
  const std::string good = test::encode_png(Canvas(64, 64));
  // Non-PNG magic, empty input and two truncations of a valid PNG each give a "skin" error with
  // some detail after the prefix.
  for (const std::string& bad : {std::string("GIF89a not a png"), std::string(),
                                 good.substr(0, good.size() / 2), good.substr(0, 20)}) {
    auto out = render(bad);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), "skin");
    EXPECT_THAT(out.error().text(), ::testing::StartsWith("картинка скина: "));
    EXPECT_GT(out.error().text().size(), std::string("картинка скина: ").size());
  }
}

TEST(HeadRender, AHostileHeaderIsRefusedBeforeAnyLargeAllocation) {
  // 2 MiB that claim 65535 x 32768 RGBA pixels (8 GiB decoded).
  const std::string png = test::claimed_png(65535, 32768, (2u << 20) - 64);
  // Counting is on only around the render call, so the allocations of gtest and of the setup are
  // not measured.
  g_largest = 0;
  g_counting = true;
  auto out = render(png);
  g_counting = false;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "картинка скина: размер 65535×32768 не похож на скин");
  // A zero here would mean the replaced operator new was never used, and the upper bound below
  // would then prove nothing.
  EXPECT_GT(g_largest, 0u) << "the counting hook saw nothing";
  EXPECT_LT(g_largest, std::size_t{1} << 20);
}

}  // namespace
}  // namespace tessaron::core
