/*
 * Turns a player's uuid into a small PNG data URL of their skin's face. player_face asks
 * fetch_skin_url for the profile document from the current endpoint. skin_url_from_profile takes
 * that document's "textures" property, which holds base64 JSON naming the skin address, and
 * unpacks it through typed record readers guarded by a nesting check. Only http and https skin
 * addresses are fetched: fetch_player_head downloads the image under a size cap and
 * render_player_head cuts the face out as PNG. FaceCache keeps one skin address with its data URL
 * and is read and written under its async mutex. No uuid, a 204 or 404 profile, an unusable
 * document or address, or a profile without a skin gives an empty optional; transport and render
 * failures are logged and returned as errors.
 */
#include "tessaron/core/account/player_face.hpp"

#include <array>
#include <functional>
#include <span>

#include "tessaron/core/account/head_render.hpp"
#include "tessaron/core/base/base64.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/service/transport.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {
namespace {

// Log target shared by every warning in this file.
constexpr std::string_view kLogTarget = "tessaron_lib::commands";
// Logged with the error when the profile step fails.
constexpr std::string_view kProfileFailed =
    "профиль игрока не загрузился, в шапке остаётся прежнее лицо";
// Logged with the error and the skin address when downloading or rendering the head fails.
constexpr std::string_view kHeadFailed = "лицо скина не собралось, в шапке остаётся прежнее";

// Arrays and objects may nest this deep; one more level refuses the document.
constexpr int kMaxNesting = 127;

using json::FieldSpec;
using json::Parsed;
using json::Reader;
using json::Status;

// Refuses a document nested deeper than kMaxNesting before it is read: the typed readers skip
// unknown values without a depth of their own.
Status check_nesting(std::string_view text) {
  // Counts open arrays and objects seen so far; closing brackets only lower it, and matching them
  // is left to the reader.
  int depth = 0;
  bool in_string = false;
  // A plain lexical scan: brackets inside string literals are not counted, so `["]]"]` reaches
  // depth 1 and nothing more.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so `\"` inside a string does not end it.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With kMaxNesting at 127, the 127th nested bracket passes and the 128th refuses the whole
      // text.
      if (++depth > kMaxNesting) return std::unexpected("recursion limit exceeded");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

// A record read as an object by the reader's rules, or as an array holding the values in the
// order of `fields` (fields left out at the end must be optional).
Status visit_struct(Reader& r, std::string_view name, std::span<const FieldSpec> fields,
                    const std::function<Status(std::size_t)>& field) {
  // Only the array form is handled here; any other token goes to the reader's own record rule.
  if (r.peek() != Reader::Token::Array) return r.record(name, fields, field);
  std::size_t count = 0;
  // Maps array element n to fields[n]; an element beyond the field list fails. For Property (2
  // fields), `["a","b","c"]` fails on the third element with "invalid length 3, expected struct
  // Property with 2 elements".
  auto element = [&]() -> Status {
    if (count == fields.size()) {
      return std::unexpected(r.error("invalid length " + std::to_string(count + 1) +
                                     ", expected struct " + std::string(name) + " with " +
                                     std::to_string(fields.size()) + " elements"));
    }
    // count rises before the next element is read, so field indexes always follow array order.
    return field(count++);
  };
  if (auto s = r.array(element); !s) return s;
  // Elements left out at the end are accepted only if none of the missing fields is required:
  // `["a"]` for Property fails with "invalid length 1", because "value" is required.
  for (std::size_t i = count; i < fields.size(); ++i) {
    if (fields[i].required) {
      return std::unexpected(r.error("invalid length " + std::to_string(count) +
                                     ", expected struct " + std::string(name) + " with " +
                                     std::to_string(fields.size()) + " elements"));
    }
  }
  return {};
}

// Builds a value-initialised T and lets read_field fill it one field index at a time; fields never
// seen keep their defaults.
template <class T, std::size_t N, class F>
Parsed<T> visit_record(Reader& r, std::string_view name, const std::array<FieldSpec, N>& fields,
                       F&& read_field) {
  T value{};
  // Binds the record under construction into the index callback that visit_struct expects.
  const std::function<Status(std::size_t)> field = [&](std::size_t i) {
    return read_field(value, i);
  };
  if (auto s = visit_struct(r, name, fields, field); !s) return std::unexpected(s.error());
  return value;
}

Parsed<Texture> visit_texture(Reader& r) {
  // The url is required, so a Texture record without it is refused.
  static constexpr std::array<FieldSpec, 1> kFields{{{"url", true}}};
  // The field index is ignored because the record has one field.
  return visit_record<Texture>(r, "Texture", kFields, [&](Texture& t, std::size_t) -> Status {
    auto url = r.string();
    if (!url) return std::unexpected(url.error());
    t.url = std::move(*url);
    return {};
  });
}

Parsed<std::optional<Texture>> deserialize_opt_texture(Reader& r) {
  // JSON null reads as no texture instead of failing the Texture record.
  if (r.take_null()) return std::optional<Texture>();
  auto texture = visit_texture(r);
  if (!texture) return std::unexpected(texture.error());
  return std::optional<Texture>(std::move(*texture));
}

Parsed<Textures> visit_textures(Reader& r) {
  // SKIN is optional: when absent, Textures::skin stays empty and skin_url_from_profile yields no
  // URL.
  static constexpr std::array<FieldSpec, 1> kFields{{{"SKIN", false}}};
  return visit_record<Textures>(r, "Textures", kFields, [&](Textures& t, std::size_t) -> Status {
    auto skin = deserialize_opt_texture(r);
    if (!skin) return std::unexpected(skin.error());
    t.skin = std::move(*skin);
    return {};
  });
}

Parsed<TexturesPayload> visit_textures_payload(Reader& r) {
  // A payload without "textures" keeps a default Textures, whose skin is empty.
  static constexpr std::array<FieldSpec, 1> kFields{{{"textures", false}}};
  return visit_record<TexturesPayload>(r, "TexturesPayload", kFields,
                                       [&](TexturesPayload& p, std::size_t) -> Status {
                                         auto textures = visit_textures(r);
                                         if (!textures) return std::unexpected(textures.error());
                                         p.textures = std::move(*textures);
                                         return {};
                                       });
}

Parsed<Property> visit_property(Reader& r) {
  static constexpr std::array<FieldSpec, 2> kFields{{{"name", true}, {"value", true}}};
  // Index 0 is the name and 1 the value; both are strings, so in the array form their order
  // decides which is which.
  return visit_record<Property>(r, "Property", kFields, [&](Property& p, std::size_t i) -> Status {
    auto text = r.string();
    if (!text) return std::unexpected(text.error());
    (i == 0 ? p.name : p.value) = std::move(*text);
    return {};
  });
}

Parsed<std::vector<Property>> visit_property_list(Reader& r) {
  std::vector<Property> list;
  // Each element must be a full Property record; order is kept and an empty array gives an empty
  // list.
  auto s = r.array([&]() -> Status {
    auto property = visit_property(r);
    if (!property) return std::unexpected(property.error());
    list.push_back(std::move(*property));
    return {};
  });
  if (!s) return std::unexpected(s.error());
  return list;
}

Parsed<Profile> visit_profile(Reader& r) {
  // Without "properties" the profile has an empty list, which skin_url_from_profile treats as no
  // skin.
  static constexpr std::array<FieldSpec, 1> kFields{{{"properties", false}}};
  return visit_record<Profile>(r, "Profile", kFields, [&](Profile& p, std::size_t) -> Status {
    auto list = visit_property_list(r);
    if (!list) return std::unexpected(list.error());
    p.properties = std::move(*list);
    return {};
  });
}

template <class T, class F>
Parsed<T> parse_whole(std::string_view bytes, F&& root) {
  // The nesting check runs over the raw bytes before any typed reading starts.
  if (auto s = check_nesting(bytes); !s) return std::unexpected(s.error());
  return json::read_document<T>(bytes, root);
}

// The text without Unicode white space at either end; none for ill-formed UTF-8.
std::optional<std::string> trim_unicode(std::string_view text) {
  // Decoding to code points lets the trim remove Unicode white space, not only ASCII spaces.
  auto decoded = utf8::decode(text);
  if (!decoded) return std::nullopt;
  return utf8::encode(utf8::trim(*decoded));
}

}  // namespace

json::Parsed<Profile> parse_profile_json(std::string_view bytes) {
  return parse_whole<Profile>(bytes, [](Reader& r) { return visit_profile(r); });
}

json::Parsed<TexturesPayload> parse_textures_payload_json(std::string_view bytes) {
  return parse_whole<TexturesPayload>(bytes, [](Reader& r) { return visit_textures_payload(r); });
}

// Profile JSON, then the first "textures" property, then base64 of JSON, then SKIN.url. A failure
// at any stage gives an empty optional, never an error.
std::optional<std::string> skin_url_from_profile(std::string_view body) {
  auto profile = parse_profile_json(body);
  if (!profile) return std::nullopt;
  const Property* textures = nullptr;
  for (const Property& p : profile->properties) {
    if (p.name == "textures") {
      textures = &p;
      break;
    }
  }
  if (textures == nullptr) return std::nullopt;
  // Trimmed first so that white space at the ends does not reach the strict decoder; ill-formed
  // UTF-8 ends the lookup.
  auto trimmed = trim_unicode(textures->value);
  if (!trimmed) return std::nullopt;
  auto decoded = base64_decode_strict(*trimmed);
  if (!decoded) return std::nullopt;
  auto payload = parse_textures_payload_json(*decoded);
  // An empty url counts the same as a missing skin.
  if (!payload || !payload->textures.skin || payload->textures.skin->url.empty()) {
    return std::nullopt;
  }
  return std::move(payload->textures.skin->url);
}

// Dashes are dropped wherever they stand, so a 36-character dashed uuid with four dashes becomes
// 32 hex digits; any other length or non-hex character gives no URL.
std::optional<std::string> profile_url(std::string_view base_url, std::string_view uuid) {
  std::string id;
  for (const char c : uuid) {
    if (c != '-') id += c;
  }
  const bool hex =
      id.size() == 32 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!hex) return std::nullopt;
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/yggdrasil/sessionserver/session/minecraft/profile/" + id;
}

CoreError skin_error(std::string message) {
  return CoreError::app("skin", std::move(message));
}

bool is_web_address(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return true;  // not absolute: the client refuses it
  std::string scheme;
  for (const char c : url.substr(0, colon)) {
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme == "https" || scheme == "http";
}

// Issues one GET whose body may not exceed limit bytes; a body that does becomes a transport error
// naming what was asked for and the limit.
boost::asio::awaitable<Result<HttpResponse>> get_capped(const HttpClient& client, std::string url,
                                                        std::string_view what, std::uint64_t limit,
                                                        bool any_status) {
  HttpRequest request;
  request.url = std::move(url);
  // The 64-bit limit is narrowed to the platform's size type for the request.
  request.max_body_bytes = static_cast<std::size_t>(limit);
  // Unless any_status is set, the body of a non-success reply is not read.
  request.head_only_unless_success = !any_status;
  // A named token, not the default argument: g++ 12 may destroy a temporary of a co_await
  // expression twice.
  CancellationToken token;
  auto response = co_await client.perform(std::move(request), std::move(token));
  if (!response) {
    if (response.error().too_large) {
      co_return fail(CoreError::transport("сервер прислал больше " + std::to_string(limit) +
                                          " байт в ответ на " + std::string(what)));
    }
    // Every other transport failure goes through the shared HTTP error mapping.
    co_return fail(core_error_from_http(response.error()));
  }
  co_return std::move(*response);
}

boost::asio::awaitable<Result<std::optional<std::string>>> fetch_skin_url(CoreState& core,
                                                                          std::string uuid) {
  // Without a current endpoint there is nowhere to ask, which is an error, not an absent face.
  auto base = core.endpoint_pool().current_base_url();
  if (!base) co_return fail(CoreError::no_endpoint());
  auto url = profile_url(*base, uuid);
  if (!url) {
    log::warn(kLogTarget, "uuid игрока не из 32 шестнадцатеричных цифр, лицо не запрашиваю",
              log::text("uuid", uuid));
    // A malformed uuid is logged and answered as no face, not as an error.
    co_return std::optional<std::string>();
  }
  auto response = co_await get_capped(*core.transport().client(), std::move(*url),
                                      "запрос профиля игрока", kProfileBodyLimit);
  if (!response) co_return fail(std::move(response.error()));
  const long status = response->status;
  // 204 and 404 mean the server has no profile to offer, so the player simply has no face.
  if (status == 204 || status == 404) co_return std::optional<std::string>();
  if (status < 200 || status > 299) {
    co_return fail(skin_error("профиль игрока: http " + status_text(status)));
  }
  // An unreadable profile body also gives no face rather than an error.
  co_return skin_url_from_profile(response->body);
}

boost::asio::awaitable<Result<std::string>> fetch_player_head(CoreState& core,
                                                              std::string skin_url) {
  auto response = co_await get_capped(*core.transport().client(), std::move(skin_url),
                                      "запрос скина", kSkinBodyLimit);
  if (!response) co_return fail(std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    // A non-2xx reply for the image is an error carrying the status.
    co_return fail(skin_error("картинка скина: http " + status_text(response->status)));
  }
  const std::string& body = response->body;
  auto png = render_player_head(
      std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  if (!png) co_return fail(std::move(png.error()));
  // The rendered PNG is returned inline as a base64 data URL.
  co_return "data:image/png;base64," + base64_encode(*png);
}

boost::asio::awaitable<Result<std::optional<std::string>>> player_face(
    CoreState& core, FaceCache& cache, std::optional<std::string> uuid) {
  // No uuid means no player, so there is nothing to look up.
  if (!uuid) co_return std::optional<std::string>();
  auto skin = co_await fetch_skin_url(core, std::move(*uuid));
  if (!skin) {
    log::warn(kLogTarget, kProfileFailed, log::display("error", skin.error().display()));
    co_return fail(std::move(skin.error()));
  }
  // A profile without a usable skin address ends here without touching the cache.
  if (!*skin) co_return std::optional<std::string>();
  std::string skin_url = std::move(**skin);
  if (!is_web_address(skin_url)) {
    // The address comes from an unsigned document of the server; only web addresses are
    // fetched (curl would open local files and other services for other schemes).
    log::warn(kLogTarget, "адрес скина не веб-адрес, лицо не загружаю",
              log::text("skin", skin_url));
    co_return std::optional<std::string>();
  }

  // The lock is held across the download, so a second call for the same skin waits and then takes
  // the cached result instead of fetching again.
  auto guard = co_await cache.mutex.lock();
  // The cache matches on the exact address string and holds only the latest entry.
  if (cache.entry && cache.entry->first == skin_url) {
    co_return std::optional<std::string>(cache.entry->second);
  }
  auto head = co_await fetch_player_head(core, skin_url);
  if (!head) {
    log::warn(kLogTarget, kHeadFailed, log::display("error", head.error().display()),
              log::text("skin", skin_url));
    // Failures are not cached; the next call tries the download again.
    co_return fail(std::move(head.error()));
  }
  // The head is copied into the cache because it is also returned.
  cache.entry = std::pair(std::move(skin_url), *head);
  co_return std::optional<std::string>(std::move(*head));
}

}  // namespace tessaron::core
