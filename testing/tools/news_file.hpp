// The news the program serves, read from a JSON file: an array of objects with the page's keys
// ("id", "title", "body", "publishedAtUnixNanos", "tag", "link", "bannerDataUri"), any of them
// left out; "bannerFile" names an image file (relative to the news file) whose bytes become the
// banner's data URI.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tessaron/testing/report_service.hpp"

namespace tessaron::testing {

std::expected<std::vector<ScriptedNewsItem>, std::string> read_news_file(
    const std::filesystem::path& file);

// "data:<type>;base64,<bytes>", the type from the file name's extension.
std::string data_uri_of(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tessaron::testing
