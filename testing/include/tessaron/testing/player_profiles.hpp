// The session server's player profiles for the player-face tests: the profile route
// GET /yggdrasil/sessionserver/session/minecraft/profile/<id> on any endpoint (under its
// prefix), answering the profile scripted for the id (a player without one gets 204), and
// skin images put into the object store so that the object route serves them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

inline constexpr std::string_view kProfilePath =
    "/yggdrasil/sessionserver/session/minecraft/profile/";

// The "value" of a "textures" property: standard Base64 of {"textures":{"SKIN":{"url":...}}}
// (the array form [[["<url>"]]] with JsonForm::Array).
std::string textures_value(std::string_view skin_url, JsonForm form = JsonForm::Object);

// 200 {"id","name","properties":[{"name":"textures","value":...}]} naming this skin.
Reply profile_with_skin(std::string_view id, std::string_view name, std::string_view skin_url,
                        JsonForm form = JsonForm::Object);
// 200 with a profile that has properties but no "textures" one.
Reply profile_without_textures(std::string_view id, std::string_view name);
// 200 whose "textures" value is not Base64 of a document.
Reply profile_with_malformed_textures(std::string_view id, std::string_view name);
// 200 with a valid profile padded with blanks to exactly `size` bytes.
Reply profile_of_size(std::string_view id, std::string_view skin_url, std::size_t size);

// A 64x64 RGBA skin PNG of one opaque colour (its head is that colour), written without an
// image library: the image data goes into stored deflate blocks.
std::string solid_skin_png(std::uint8_t r, std::uint8_t g, std::uint8_t b);

class PlayerProfiles {
 public:
  // Serves the profile route on `endpoint` of `service` (call once per endpoint).
  void serve_on(TestService& service, std::size_t endpoint);

  // The reply for the player with this id (32 hexadecimal digits, as the route gets it).
  void set(std::string id, Reply reply);
  void remove(const std::string& id);

  // Puts `png` into the service's object store; answers its address under `endpoint`.
  static std::string put_skin(TestService& service, std::size_t endpoint, std::string png);

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, Reply> replies;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessaron::testing
