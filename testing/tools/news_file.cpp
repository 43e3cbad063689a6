/*
 * Turns a JSON news file into ScriptedNewsItem values, embedding banner images as base64 data
 * URIs. read_news_file reads the file and any banner through read_all, and encodes banners with
 * data_uri_of. Every failure comes back as a message in std::expected rather than as an exception.
 */
#include "news_file.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tessaron::testing {
namespace {

std::expected<std::string, std::string> read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::string data_uri_of(const std::filesystem::path& file, const std::string& bytes) {
  // The extension is matched exactly, so "banner.PNG" or a name with no extension falls back to
  // application/octet-stream.
  static const std::map<std::string, std::string> types = {
      {".png", "image/png"}, {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".svg", "image/svg+xml"},
  };
  const auto it = types.find(file.extension().string());
  const std::string type = it == types.end() ? "application/octet-stream" : it->second;
  // Base64 needs 4 characters per started group of 3 bytes, so 10 bytes give 4 * 4 = 16. The count
  // EVP_EncodeBlock returns then trims the string to what was written.
  std::string base64(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  base64.resize(static_cast<std::size_t>(n));
  return "data:" + type + ";base64," + base64;
}

std::expected<std::vector<ScriptedNewsItem>, std::string> read_news_file(
    const std::filesystem::path& file) {
  auto text = read_all(file);
  if (!text) return std::unexpected(text.error());
  // Parsing with exceptions off yields a discarded value for malformed text, which is_array
  // rejects, so bad JSON and a non-array get the same message.
  const auto document = nlohmann::json::parse(*text, nullptr, false);
  if (!document.is_array()) return std::unexpected(file.string() + ": not a JSON array");
  std::vector<ScriptedNewsItem> items;
  for (const auto& entry : document) {
    if (!entry.is_object()) return std::unexpected(file.string() + ": an item is not an object");
    ScriptedNewsItem item;
    // value() throws when a key is present with the wrong type, e.g. "publishedAtUnixNanos":
    // "soon"; the exception becomes an error naming the file.
    try {
      item.id = entry.value("id", "");
      item.title = entry.value("title", "");
      item.body = entry.value("body", "");
      item.published_at_unix_nanos = entry.value("publishedAtUnixNanos", std::int64_t{0});
      item.tag = entry.value("tag", "");
      item.link = entry.value("link", "");
      item.banner_data_uri = entry.value("bannerDataUri", "");
      // bannerFile wins over bannerDataUri and is read relative to the news file's folder; an
      // unreadable banner fails the whole file.
      if (entry.contains("bannerFile")) {
        const auto banner = file.parent_path() / entry["bannerFile"].get<std::string>();
        auto bytes = read_all(banner);
        if (!bytes) return std::unexpected(bytes.error());
        item.banner_data_uri = data_uri_of(banner, *bytes);
      }
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(file.string() + ": " + e.what());
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace tessaron::testing
