/*
 * Tests the configuration block. They check the built-in copy's shape and brand values, that
 * baked_config_text settles on one string shared by all threads, and that the launcher executable
 * carries the built-in copy. They also check the apply-config tool, which appends or replaces a
 * block at the end of an executable. The tool runs as a child process through posix_spawn, and
 * each fixture test works in its own temporary folder.
 */
#include "baked.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "tessaron/core/config/config_block.hpp"
#include "tessaron/core/config/embedded_config.hpp"

// posix_spawn passes this process's environment on to each child.
extern char** environ;

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Standard base64: each character shifts six bits into an accumulator, and a byte is emitted
// whenever eight are pending, so four characters give 24 bits and three bytes. Padding ends the
// input. Any other unknown character answers "<invalid>", which cannot equal the file.
std::string base64_decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto index = alphabet.find(c);
    if (index == std::string::npos) return "<invalid>";
    bits = (bits << 6) | static_cast<std::uint32_t>(index);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Reads four bytes starting at `at` as a big-endian number, the byte order PNG uses for IHDR width
// and height.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Runs a program with its arguments (no shell) and answers its exit status.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // argv[0] must be a path, since posix_spawn does not search PATH. A failed spawn and a child
  // that does not exit normally both answer -1.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent runs and different
    // tests never share a folder. Any leftover folder is removed first.
    dir_ = fs::temp_directory_path() /
           ("tessaron-baked-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(BuiltinConfig, IsOneLineOfAsciiJsonWithTheBrand) {
  const std::string_view text = builtin_config_text();
  // Every byte must be printable ASCII, so the text is one line, and the Cyrillic tagline checked
  // below must be stored as JSON escapes.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }));
  EXPECT_EQ(text, read_file(TESSARON_BUILTIN_CONFIG_JSON));

  auto config = core::parse_embedded_config(text);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->storage_name, "DuskHollow");
  ASSERT_EQ(config->endpoints.size(), 1u);
  const auto& endpoint = config->endpoints[0];
  EXPECT_TRUE(std::regex_match(endpoint.id, std::regex(R"(\d{1,3}(\.\d{1,3}){3})"))) << endpoint.id;
  EXPECT_EQ(endpoint.base_url, "https://" + endpoint.id);
  EXPECT_TRUE(std::regex_match(config->server_public_key_hex, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(config->trusted_public_keys_hex, std::vector{config->server_public_key_hex});
  EXPECT_EQ(text.find("hwidSaltHex"), std::string::npos);

  const auto& branding = config->branding;
  std::vector<std::string> keys;
  for (const auto& [key, value] : branding.items()) {
    keys.push_back(key);
    EXPECT_TRUE(value.is_string()) << key;
  }
  // The comparison is order-sensitive, so the branding keys must come back in exactly this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "windowTitle", "tagline", "primaryColor",
                                            "primaryInk", "backgroundColor", "logoDataUri",
                                            "heroMediaDataUri", "siteUrl"}));
  EXPECT_EQ(branding["windowTitle"], "DuskHollow");
  EXPECT_EQ(branding["tagline"], "Войди аккаунтом DuskHollow");
  EXPECT_EQ(branding["primaryColor"], "#d83a48");
  EXPECT_EQ(branding["backgroundColor"], "");
  const std::string site = branding["siteUrl"];
  EXPECT_TRUE(site.starts_with("https://") && !site.ends_with("/")) << site;

  // The logo is the committed 512x512 RGBA PNG.
  const std::string uri = branding["logoDataUri"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(uri.starts_with(prefix));
  const std::string png = base64_decode(std::string_view(uri).substr(prefix.size()));
  EXPECT_EQ(png, read_file(TESSARON_LOGO_PNG));
  // 33 bytes is the 8-byte signature plus a whole IHDR chunk (4 bytes of length, 4 of type, 13 of
  // data and 4 of CRC), so the reads below stay in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The width is at offset 16 and the height at 20, after the 8-byte signature, the 4-byte length
  // and the 4-byte type.
  EXPECT_EQ(be32(png, 16), 512u);
  EXPECT_EQ(be32(png, 20), 512u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // colour type: RGBA
}

TEST(BakedConfigText, IsSettledOnceForAllThreads) {
  // Eight threads race on the first call. All must end up with the same address, which shows the
  // text is settled only once.
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &baked_config_text(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, &baked_config_text());
  // The test program carries no block and has no fallback file: the built-in copy answers.
  EXPECT_EQ(read_baked_config(), std::nullopt);
  EXPECT_EQ(baked_config_text(), builtin_config_text());
}

TEST(LauncherExecutable, CarriesTheBuiltinCopyAsItsBlock) {
  EXPECT_EQ(core::read_baked_config_from(TESSARON_EXECUTABLE), std::string(builtin_config_text()));
}

TEST_F(TempFolder, ApplyConfigAppendsAndReplacesTheBlock) {
  const fs::path exe = dir_ / "bin" / "launcher";
  fs::create_directories(exe.parent_path());
  fs::copy_file("/bin/true", exe);
  const std::string original = read_file(exe);
  const std::string first = R"({"endpoints":[],"storageName":"First"})";
  const std::string second =
      "{\"endpoints\":[{\"id\":\"x\",\"baseUrl\":\"u\"}],\n"
      "\"storageName\":\"Второй\"}\n";
  write_file(dir_ / "first.json", first);
  write_file(dir_ / "second.json", second);

  ASSERT_EQ(run({TESSARON_APPLY_CONFIG, exe, dir_ / "first.json"}), 0);
  EXPECT_EQ(core::read_baked_config_from(exe), first);
  ASSERT_EQ(run({TESSARON_APPLY_CONFIG, exe, dir_ / "second.json"}), 0);
  EXPECT_EQ(core::read_baked_config_from(exe), second);
  // The first block is gone: the file is the program, the text, its length and the magic.
  const std::string image = read_file(exe);
  // 24 bytes follow the text: the 8-byte length and, by subtraction, a 16-byte magic.
  ASSERT_EQ(image.size(), original.size() + second.size() + 24);
  EXPECT_TRUE(image.starts_with(original));
  // The length takes 8 bytes with the low byte first. One byte is enough here because `second` is
  // shorter than 256 bytes.
  std::string length(8, '\0');
  length[0] = static_cast<char>(second.size());
  EXPECT_EQ(image.substr(original.size()), second + length + std::string(core::kConfigBlockMagic));
  // The program still runs, its mode kept.
  EXPECT_EQ(run({exe}), 0);

  // With an output path the input stays as it was.
  ASSERT_EQ(run({TESSARON_APPLY_CONFIG, exe, dir_ / "first.json", dir_ / "branded"}), 0);
  EXPECT_EQ(core::read_baked_config_from(dir_ / "branded"), first);
  EXPECT_EQ(core::read_baked_config_from(exe), second);
}

TEST_F(TempFolder, ApplyConfigRefusesADocumentTheLauncherWouldRefuse) {
  const fs::path exe = dir_ / "launcher";
  write_file(exe, "program bytes");
  // An empty text, a document with no endpoints, and one with trailing text after the JSON. Each
  // must exit 1 and leave the program bytes unchanged.
  for (std::string_view bad : {"", "{\"storageName\":\"x\"}", "{\"endpoints\":[]} x"}) {
    write_file(dir_ / "bad.json", bad);
    EXPECT_EQ(run({TESSARON_APPLY_CONFIG, exe, dir_ / "bad.json"}), 1) << bad;
    EXPECT_EQ(read_file(exe), "program bytes");
  }
  // Too few arguments exits 2, which tells a usage error apart from a refused document.
  EXPECT_EQ(run({TESSARON_APPLY_CONFIG, exe}), 2);
}

}  // namespace
}  // namespace tessaron::app
