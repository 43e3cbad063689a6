// The player's face for the account chip: the session server's profile of the signed-in
// player, the skin address in its "textures" property, the skin download and the one-entry
// cache of the head drawn last. The account comes in as plain values (uuid), so this module
// does not depend on how the sign-in keeps its session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaron/core/base/async_mutex.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/json_reader.hpp"
#include "tessaron/core/service/http_client.hpp"

namespace tessaron::core {

class CoreState;

// --- session-server documents ---------------------------------------------------------------
// Each reads as an object, or as an array holding the values in the order of the fields
// below; keys not listed are skipped, a listed key given twice is refused, 128 or more nested
// arrays and objects are refused, and only blanks may follow the document.

struct Texture {
  std::string url;  // required
};
struct Textures {
  std::optional<Texture> skin;  // "SKIN": missing or null means none
};
struct TexturesPayload {
  Textures textures;  // "textures": missing means no skin
};
struct Property {
  std::string name;   // required
  std::string value;  // required; for "textures": Base64 of a TexturesPayload
};
struct Profile {
  std::vector<Property> properties;  // missing means none
};

[[nodiscard]] json::Parsed<Profile> parse_profile_json(std::string_view bytes);
[[nodiscard]] json::Parsed<TexturesPayload> parse_textures_payload_json(std::string_view bytes);

// The skin address named by a profile body; none for every defect of the data (not JSON, no
// "textures" property, Base64 that is not strict standard Base64, no skin, an empty url).
[[nodiscard]] std::optional<std::string> skin_url_from_profile(std::string_view body);

// "<base without trailing slashes>/yggdrasil/sessionserver/session/minecraft/profile/<uuid
// without dashes>"; none when the uuid without dashes is not 32 hexadecimal digits.
[[nodiscard]] std::optional<std::string> profile_url(std::string_view base_url,
                                                     std::string_view uuid);

// --- the fetch ---------------------------------------------------------------------------------

inline constexpr std::uint64_t kProfileBodyLimit = 262'144;
inline constexpr std::uint64_t kSkinBodyLimit = 2'097'152;

// App "skin" with this message.
[[nodiscard]] CoreError skin_error(std::string message);

// GET without any credential, reading at most `limit` bytes of a 2xx body (a body of exactly
// `limit` bytes is read). A larger body fails with Transport "сервер прислал больше <limit>
// байт в ответ на <what>" and nothing of it is kept; the body of any other status is not read
// (the response has the status and no body) unless `any_status` asks for the body of every
// status under the same limit. Failures to send or read: Transport.
[[nodiscard]] boost::asio::awaitable<Result<HttpResponse>> get_capped(const HttpClient& client,
                                                                      std::string url,
                                                                      std::string_view what,
                                                                      std::uint64_t limit,
                                                                      bool any_status = false);

// The skin address of the player `uuid` from the session server under the current base URL:
// none for 204 or 404, for a profile that names no skin, and (with a WARN line) for a uuid
// that is not 32 hexadecimal digits; NoEndpoint before any call has reached an endpoint;
// App "skin" "профиль игрока: http <status>" for any other status outside 200-299.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> fetch_skin_url(
    CoreState& core, std::string uuid);

// Downloads the skin and draws the head: "data:image/png;base64,<PNG>". A status outside
// 200-299 fails with App "skin" "картинка скина: http <status>".
[[nodiscard]] boost::asio::awaitable<Result<std::string>> fetch_player_head(CoreState& core,
                                                                            std::string skin_url);

// Whether a skin address may be fetched at all: http or https (the client's own rule then
// keeps plain http to loopback). Any other scheme (file:, ftp:, ...) is never fetched.
[[nodiscard]] bool is_web_address(std::string_view url);

// The head drawn last: (skin address, data URI). The lock is held across the download and the
// drawing, so a skin is never fetched twice at once.
struct FaceCache {
  AsyncMutex mutex;
  std::optional<std::pair<std::string, std::string>> entry;
};

// The whole of the player_face command for the signed-in player `uuid` (none: signed out,
// answers none at once): the profile lookup on every call, then the cache, then the download
// and the drawing. Failures are logged at WARN (target tessaron_lib::commands) and leave the
// cache as it was.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> player_face(
    CoreState& core, FaceCache& cache, std::optional<std::string> uuid);

}  // namespace tessaron::core
