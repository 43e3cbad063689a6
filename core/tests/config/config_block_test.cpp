/*
 * Tests reading a configuration text appended to an executable. The file ends in a 24-byte
 * trailer, an 8-byte little-endian length followed by a magic string, and that many bytes of text
 * come just before the trailer. read_baked_config_from returns the text only when the length fits
 * and the text is valid UTF-8. Otherwise it reads a fallback file at kConfigFallbackFile under the
 * folder above the executable's folder, and uses that file only if it is non-blank, valid UTF-8.
 */
#include "tessaron/core/config/config_block.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

using testing::TempDir;
using testing::write_file;

// Writes the length as 8 little-endian bytes and then the magic; with kConfigBlockMagic the whole
// trailer is 24 bytes.
std::string trailer(std::uint64_t length, std::string_view magic = kConfigBlockMagic) {
  std::string t;
  for (int i = 0; i < 8; ++i) t.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return t + std::string(magic);
}

std::string with_block(std::string_view body, std::string_view text) {
  return std::string(body) + std::string(text) + trailer(text.size());
}

// An executable at <root>/bin/tessaron, whose fallback file is <root>/Resources/....
class ConfigBlock : public ::testing::Test {
 protected:
  std::filesystem::path exe() const { return dir_.path() / "bin" / "tessaron"; }
  void write_exe(std::string_view bytes) const { write_file(exe(), bytes); }
  void write_fallback(std::string_view text) const {
    write_file(dir_.path() / kConfigFallbackFile, text);
  }
  TempDir dir_;
};

TEST_F(ConfigBlock, TrailerRules) {
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> text;
  };
  const std::string body =
      "\x7f"
      "ELF-and-more";
  // The length must lie between 1 and size minus 24: zero is refused, size minus 23 would run into
  // the trailer, and the largest 64-bit value must be refused as well. The magic must match
  // exactly, including case, and the text comes back untrimmed and need not be JSON.
  const Case cases[] = {
      {"bare trailer of 24 bytes", trailer(0), std::nullopt},
      {"24-byte file declaring one byte", trailer(1), std::nullopt},
      {"25 bytes, L = 1", "{" + trailer(1), "{"},
      {"L = 0", body + trailer(0), std::nullopt},
      {"L = size - 24: nothing but block", with_block("", R"({"a":1})"), R"({"a":1})"},
      {"L = size - 23", "abc" + trailer(4), std::nullopt},
      {"L huge", body + trailer(~std::uint64_t{0}), std::nullopt},
      {"magic off by one byte", body + "xy" + trailer(2, "TESSARON_CONFIG2"), std::nullopt},
      {"magic in other case", body + "xy" + trailer(2, "tessaron_config1"), std::nullopt},
      {"no trailer", body, std::nullopt},
      {"text kept untrimmed", with_block(body, " \n{}\n"), " \n{}\n"},
      {"UTF-8 but not JSON", with_block(body, "\xD0\x96 not json"), "\xD0\x96 not json"},
      {"invalid UTF-8", with_block(body, "{\"a\":\"\xC3\"}"), std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    write_exe(c.file);
    EXPECT_EQ(read_baked_config_from(exe()), c.text) << c.what;
  }
}

TEST_F(ConfigBlock, FallbackFileOnlyWhenTheBlockIsMissingOrRefused) {
  write_fallback("{\"from\":\"fallback\"}\n");
  write_exe(with_block("body", R"({"from":"block"})"));
  EXPECT_EQ(read_baked_config_from(exe()), R"({"from":"block"})");

  // The bad executables are a zero length, text that is not valid UTF-8, and a one-byte file with
  // no trailer.
  for (std::string bad : {"body" + trailer(0), with_block("body", "\xFF\xFE"), std::string("x")}) {
    write_exe(bad);
    EXPECT_EQ(read_baked_config_from(exe()), "{\"from\":\"fallback\"}\n");
  }
  // A missing executable still leads to the fallback file beside its folder.
  std::filesystem::remove(exe());
  EXPECT_EQ(read_baked_config_from(exe()), "{\"from\":\"fallback\"}\n");
}

TEST_F(ConfigBlock, BlankOrInvalidFallbackFileIsIgnored) {
  write_exe("no block here");
  // No-break space and ideographic space also count as blank, so whitespace is judged beyond
  // ASCII. A cut UTF-8 sequence is refused just like a blank file.
  for (std::string_view text : {"", " \t\r\n", "\xC2\xA0\xE3\x80\x80 ", "{\"a\":\"\xC3\"}"}) {
    write_fallback(text);
    EXPECT_EQ(read_baked_config_from(exe()), std::nullopt) << text;
  }
  std::filesystem::remove(dir_.path() / kConfigFallbackFile);
  EXPECT_EQ(read_baked_config_from(exe()), std::nullopt);
  // A folder in the fallback's place reads as absent rather than as an error.
  std::filesystem::create_directories(dir_.path() / kConfigFallbackFile);  // a folder
  EXPECT_EQ(read_baked_config_from(exe()), std::nullopt);
}

TEST_F(ConfigBlock, ExecutableInTheRootFolderHasNoFallback) {
  // An executable directly in the root folder, or given as a bare relative name, has no folder
  // above its own, so both give nothing.
  EXPECT_EQ(read_baked_config_from("/tessaron-no-such-executable"), std::nullopt);
  EXPECT_EQ(read_baked_config_from("tessaron-relative"), std::nullopt);
}

TEST(ConfigBlockLength, ParsesLittleEndianLength) {
  const std::string t = trailer(0x0102030405060708ull);
  // The length bytes 08 down to 01 in file order read back as 0x0102030405060708, which confirms
  // the little-endian order.
  EXPECT_EQ(config_block_length(std::span<const char, 24>(t.data(), 24), ~std::uint64_t{0}),
            0x0102030405060708ull);
}

}  // namespace
}  // namespace tessaron::core
