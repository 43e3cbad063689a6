// The brand's values from the configuration block: the brand object, the logo, the title.
#include <png.h>

#include <array>
#include <cstring>

#include "baked.hpp"
#include "setup.hpp"
#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/config/embedded_config.hpp"

namespace tessaron::app {
namespace {

// Every warning from this file is logged under this target.
constexpr std::string_view kLogTarget = "tessaron_lib";

// Standard alphabet, padding required; none on any other input.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Base64 text comes in groups of four characters, so any other length is refused before
  // decoding, including a text whose padding was left off; an empty text passes and gives no
  // bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  // Each byte's 6-bit value, or -1 for bytes outside the alphabet, so '=' and any whitespace look
  // up as invalid unless the padding rule below admits '='.
  std::array<int, 256> value{};
  value.fill(-1);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Only the final group may carry padding.
    const bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int v = 0;
      // '=' counts as padding only in the third or fourth place of the final group; v stays 0 so
      // the shift below still puts the other sextets in their places.
      if (c == '=' && last && j >= 2) {
        ++pad;
      } else if (pad > 0 || (v = value[static_cast<unsigned char>(c)]) < 0) {
        return std::nullopt;
      }
      // Four sextets fill the group's low 24 bits.
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Each group gives three bytes, one fewer per '='; for example "QQ==" packs 16 and 16 into
    // 0x410000 and gives the single byte 0x41.
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

std::expected<shell::Icon, std::string> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image;
  // The simplified libpng interface needs a zeroed structure with its version set before
  // begin_read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    // The message is copied out before png_image_free releases the image.
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  // Asking for RGBA makes every pixel four bytes, and the format has to be set before
  // PNG_IMAGE_SIZE so the buffer fits that layout.
  image.format = PNG_FORMAT_RGBA;
  shell::Icon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // No background, a row stride of 0 (rows packed one after another), and no colour map.
  if (png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return icon;
}

}  // namespace

// Null when the text does not parse as the embedded configuration, so each lookup below sees a
// non-object and gives none.
nlohmann::ordered_json embedded_branding_of(std::string_view config_text) {
  auto parsed = core::parse_embedded_config(config_text);
  if (!parsed) return nullptr;
  return parsed->branding;
}

nlohmann::ordered_json embedded_branding() {
  return embedded_branding_of(baked_config_text());
}

std::optional<shell::Icon> project_logo_of(const nlohmann::ordered_json& branding) {
  if (!branding.is_object()) return std::nullopt;
  auto it = branding.find("logoDataUri");
  if (it == branding.end() || !it->is_string()) return std::nullopt;
  const std::string& uri = it->get_ref<const std::string&>();
  // Only a data URI is read; the media type between "data:" and the marker is not checked.
  if (uri.size() <= 4 || !uri.starts_with("data:")) return std::nullopt;
  constexpr std::string_view kMark = ";base64,";
  // The search starts after "data:", so "data:image/png;base64,AAAA" finds the marker at 14 and
  // decodes "AAAA".
  const auto mark = uri.find(kMark, 5);
  if (mark == std::string::npos) return std::nullopt;
  // ASCII space around the payload is trimmed; whitespace inside it still makes decode_base64
  // refuse.
  auto bytes =
      decode_base64(core::trim_ascii_space(std::string_view(uri).substr(mark + kMark.size())));
  if (!bytes) return std::nullopt;
  auto icon = decode_png(*bytes);
  // Only a payload that decodes but is not a readable PNG is logged; every earlier refusal is
  // silent.
  if (!icon) {
    core::log::warn(kLogTarget,
                    "логотип проекта не разобрался как картинка — окно остаётся с иконкой по "
                    "умолчанию",
                    core::log::display("error", icon.error()));
    return std::nullopt;
  }
  return std::move(*icon);
}

std::optional<shell::Icon> project_logo() {
  return project_logo_of(embedded_branding());
}

std::optional<std::string> project_window_title_of(const nlohmann::ordered_json& branding) {
  if (!branding.is_object()) return std::nullopt;
  auto it = branding.find("windowTitle");
  if (it == branding.end() || !it->is_string()) return std::nullopt;
  // Invalid UTF-8 gives none, and so does a title that is blank after trimming; otherwise the
  // trimmed title is encoded again.
  auto decoded = core::utf8::decode(it->get_ref<const std::string&>());
  if (!decoded) return std::nullopt;
  const std::u32string_view trimmed = core::utf8::trim(*decoded);
  if (trimmed.empty()) return std::nullopt;
  return core::utf8::encode(trimmed);
}

std::optional<std::string> project_window_title() {
  return project_window_title_of(embedded_branding());
}

std::string compose_window_title(std::string_view suffix) {
  // Without a usable title the product name is used; a title "X" with suffix "Y" gives "X — Y".
  const std::string title = project_window_title().value_or(std::string(kProductName));
  return title + " — " + std::string(suffix);
}

}  // namespace tessaron::app
