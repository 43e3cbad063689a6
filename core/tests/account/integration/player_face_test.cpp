// The player's face against the test service: the session server's profile route under an
// endpoint prefix and skins served from its object route.
#include "tessaron/core/account/player_face.hpp"

#include <gmock/gmock.h>

#include "account/skin_fixtures.hpp"
#include "service/integration/transport_fixture.hpp"
#include "tessaron/core/base/base64.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/testing/player_profiles.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Dashed and undashed forms of the same UUID; the profile request uses the undashed one.
constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr std::string_view kProfileWarn =
    "профиль игрока не загрузился, в шапке остаётся прежнее лицо";
constexpr std::string_view kHeadWarn = "лицо скина не собралось, в шапке остаётся прежнее";

// A 64x64 skin whose face is one colour and whose hat is fully transparent.
std::string skin_png(test::Pixel face) {
  // The hat is fully transparent, so the rendered head shows only the face colour.
  test::Canvas c(64, 64, {0, 0, 0, 255});
  c.fill(8, 8, 16, 16, face);
  c.fill(40, 8, 48, 16, {0, 0, 0, 0});
  return test::encode_png(c);
}

class PlayerFace : public TransportFixture {
 protected:
  // Builds a CoreState against one test endpoint served under /api. The environment lookup is
  // stubbed to find nothing, so no variable can change the client.
  PlayerFace() {
    service_.add_endpoint({false, "/api"});
    profiles_.serve_on(service_, 0);
    ClientConfig config;
    config.endpoints = {{"e0", service_.base_url(0)}};
    config.trusted_public_keys_hex = {signer_.public_hex()};
    config.install_dir = temp_.path() / "games";
    HttpClientSettings http;
    http.getenv = [](const char*) { return std::optional<std::string>(); };
    auto state = CoreState::create(ioc_.get_executor(), temp_.path(), temp_.path(),
                                   std::move(config), {std::move(http), nullptr});
    EXPECT_TRUE(state);
    // If creation failed, core_ stays null and the EXPECT above reports it.
    core_ = state.value_or(nullptr);
    // The current endpoint, as after a call that reached it; two slashes at the end.
    core_->endpoint_pool().set_current_base_url(service_.base_url(0) + "//");
    // A token that must never go to the session server or the skin host.
    core_->transport().set_access_token("secret-token");
  }

  // Runs player_face to completion with the fixture's cache, which persists across calls within a
  // test.
  Result<std::optional<std::string>> face(std::optional<std::string> uuid = kUuid) {
    return run(player_face(*core_, cache_, std::move(uuid)));
  }

  // Counts requests whose path starts with prefix. It also checks each recorded request for an
  // Authorization header, so every count asserts that the access token was never sent.
  std::size_t requests_to(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& r : service_.requests()) {
      EXPECT_FALSE(r.header("Authorization")) << r.path;
      if (r.path.starts_with(prefix)) ++n;
    }
    return n;
  }

  // Keeps only warn-level records, and expects each under the commands target.
  static std::vector<std::string> warnings(const log::CaptureScope& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.level != log::Level::Warn) continue;
      EXPECT_EQ(r.target, "tessaron_lib::commands");
      out.push_back(r.message);
    }
    return out;
  }

  ts::TempDir temp_;
  ts::TestSigner signer_;
  ts::PlayerProfiles profiles_;
  std::shared_ptr<CoreState> core_;
  FaceCache cache_;
};

TEST_F(PlayerFace, DrawsTheHeadOnceAndServesAnUnchangedSkinFromTheCache) {
  const std::string first = ts::PlayerProfiles::put_skin(service_, 0, skin_png({10, 20, 30, 255}));
  profiles_.set(kId, ts::profile_with_skin(kId, "Steve", first));
  log::CaptureScope capture("warn");

  auto one = face();
  ASSERT_TRUE(one) << one.error().display();
  ASSERT_TRUE(*one);
  ASSERT_TRUE(one->value().starts_with("data:image/png;base64,"));
  // 22 is the length of the "data:image/png;base64," prefix.
  auto png = base64_decode_strict(one->value().substr(22));
  ASSERT_TRUE(png);
  const test::Canvas head = test::decode_png(*png);
  ASSERT_EQ(head.width, 8u);
  EXPECT_EQ(head.at(4, 4), (test::Pixel{10, 20, 30, 255}));
  // One profile request with a single "/" before the route and the uuid without dashes.
  const auto reqs = service_.requests();
  // The two requests are the profile and the skin object.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target,
            "/api/yggdrasil/sessionserver/session/minecraft/profile/" + std::string(kId));

  auto two = face();
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, *one);
  // The second call asks for the profile again, giving two /yggdrasil/ requests, but takes the
  // head from the cache because the skin URL is unchanged.
  EXPECT_EQ(requests_to("/objects/"), 1u);
  EXPECT_EQ(requests_to("/yggdrasil/"), 2u);

  // Another skin (another player after a new sign-in) is downloaded and replaces the entry.
  const std::string second = ts::PlayerProfiles::put_skin(service_, 0, skin_png({200, 0, 0, 255}));
  // The new skin URL misses the cache; the profile is also served in another JSON form, which must
  // read the same.
  profiles_.set(kId, ts::profile_with_skin(kId, "Alex", second, ts::JsonForm::Array));
  auto three = face();
  ASSERT_TRUE(three && *three);
  EXPECT_NE(*three, *one);
  EXPECT_EQ(requests_to("/objects/"), 2u);
  ASSERT_TRUE(cache_.entry);
  // The single cache entry is now keyed by the second URL and holds the new data URL.
  EXPECT_EQ(cache_.entry->first, second);
  EXPECT_EQ(cache_.entry->second, **three);
  EXPECT_THAT(warnings(capture), IsEmpty());
}

TEST_F(PlayerFace, ConcurrentCallsForOneSkinDownloadItOnce) {
  const std::string url = ts::PlayerProfiles::put_skin(service_, 0, skin_png({1, 2, 3, 255}));
  profiles_.set(kId, ts::profile_with_skin(kId, "Steve", url));
  auto task = [this]() -> asio::awaitable<Result<std::optional<std::string>>> {
    std::optional<std::string> uuid = kUuid;
    co_return co_await player_face(*core_, cache_, std::move(uuid));
  };
  // Both calls start before either result is taken, so they overlap. One /objects/ request for
  // both shows the skin was fetched once.
  auto a = asio::co_spawn(ioc_, task(), asio::use_future);
  auto b = asio::co_spawn(ioc_, task(), asio::use_future);
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra && rb && *ra);
  EXPECT_EQ(*ra, *rb);
  EXPECT_EQ(requests_to("/objects/"), 1u);
}

TEST_F(PlayerFace, AnswersNullWithoutAPictureForMissingProfilesAndSkins) {
  struct Case {
    std::string name;
    ts::Reply reply;
  };
  // Each case means "no face", not an error: no profile (204, or 404 even with a body over the
  // profile limit), a profile without usable textures, and a 200 body that is empty or not JSON.
  const Case cases[] = {
      {"204", ts::Reply::raw(204, "")},
      {"404 with a large body", ts::Reply::raw(404, std::string(300'000, 'x'))},
      {"no textures", ts::profile_without_textures(kId, "Steve")},
      {"malformed textures", ts::profile_with_malformed_textures(kId, "Steve")},
      {"empty 200", ts::Reply::raw(200, "")},
      {"not JSON", ts::Reply::raw(200, "<html>", "text/html")},
  };
  log::CaptureScope capture("warn");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profiles_.set(kId, c.reply);
    auto result = face();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, std::nullopt);
  }
  EXPECT_EQ(requests_to("/objects/"), 0u);
  EXPECT_THAT(warnings(capture), IsEmpty());

  // Signed out: nothing is asked at all.
  service_.clear_requests();
  // With no uuid there is no player, so the answer is null.
  auto signed_out = face(std::nullopt);
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(*signed_out, std::nullopt);
  EXPECT_THAT(service_.requests(), IsEmpty());
}

TEST_F(PlayerFace, ProfileFailuresFailTheCallWithOneWarningEvenWhenAHeadIsCached) {
  // A cached head does not hide a profile failure: each call below still fails.
  cache_.entry = {"https://old/skin.png", "data:image/png;base64,old"};
  struct Case {
    std::string name;
    ts::Reply reply;
    CoreError want;
  };
  const Case cases[] = {
      {"500", ts::Reply::raw(500, "boom"),
       CoreError::app("skin", "профиль игрока: http 500 Internal Server Error")},
      {"unknown status", ts::Reply::raw(599, ""),
       CoreError::app("skin", "профиль игрока: http 599 <unknown status code>")},
      {"one byte too many", ts::profile_of_size(kId, "https://x/s.png", 262'145),
       CoreError::transport("сервер прислал больше 262144 байт в ответ на запрос профиля игрока")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profiles_.set(kId, c.reply);
    log::CaptureScope capture("warn");
    auto result = face();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.want);
    EXPECT_THAT(warnings(capture), ElementsAre(kProfileWarn));
  }
  // The cap holds also for a chunked body that declares no length.
  ts::Reply chunked = ts::profile_of_size(kId, "https://x/s.png", 262'145);
  // With no declared length, the limit has to hold while the body is being read.
  chunked.chunked = true;
  profiles_.set(kId, chunked);
  auto result = face();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Transport);
  // A body cut off is a Transport error too.
  profiles_.set(
      kId,
      ts::profile_with_skin(kId, "Steve", "https://x/s.png").with_fault(ts::Fault::CloseMidBody));
  result = face();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Transport);
  // The failed calls left the cached entry untouched.
  EXPECT_EQ(cache_.entry->second, "data:image/png;base64,old");

  // Before any call has reached an endpoint there is no base URL.
  ClientConfig config;
  // A fresh state has no current base URL, so the call fails with no_endpoint and still logs the
  // profile warning.
  config.server_public_key_hex = signer_.public_hex();
  auto fresh = CoreState::create(ioc_.get_executor(), temp_.path(), temp_.path(), config);
  ASSERT_TRUE(fresh);
  FaceCache cache;
  log::CaptureScope capture("warn");
  auto none = run(player_face(**fresh, cache, std::string(kUuid)));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), CoreError::no_endpoint());
  EXPECT_THAT(warnings(capture), ElementsAre(kProfileWarn));
}

TEST_F(PlayerFace, AProfileOfExactlyTheLimitIsRead) {
  const std::string url = ts::PlayerProfiles::put_skin(service_, 0, skin_png({5, 6, 7, 255}));
  // Exactly 262144 bytes is accepted, the counterpart of 262145 being refused above.
  profiles_.set(kId, ts::profile_of_size(kId, url, 262'144));
  auto result = face();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(*result);
}

TEST_F(PlayerFace, SkinFailuresKeepTheCachedHeadAndLogTheSkinAddress) {
  const std::pair<std::string, std::string> old{"https://old/skin.png",
                                                "data:image/png;base64,old"};
  const std::string wrong_size =
      ts::PlayerProfiles::put_skin(service_, 0, test::encode_png(test::Canvas(100, 50)));
  // 2097153 is one byte over the 2097152-byte skin limit.
  const std::string too_big =
      ts::PlayerProfiles::put_skin(service_, 0, std::string(2'097'153, 'x'));
  const std::string missing = service_.base_url(0) + "/objects/sha256/00/11/0011ff";
  struct Case {
    std::string url;
    CoreError want;
  };
  const Case cases[] = {
      {missing, CoreError::app("skin", "картинка скина: http 404 Not Found")},
      {wrong_size, CoreError::app("skin", "картинка скина: размер 100×50 не похож на скин")},
      {too_big, CoreError::transport("сервер прислал больше 2097152 байт в ответ на запрос скина")},
      {"not a url", CoreError::transport("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    cache_.entry = old;
    profiles_.set(kId, ts::profile_with_skin(kId, "Steve", c.url));
    log::CaptureScope capture("warn");
    auto result = face();
    ASSERT_FALSE(result);
    // An empty expected text means only the error kind is compared.
    if (c.want.text().empty()) {
      EXPECT_EQ(result.error().kind(), c.want.kind());
    } else {
      EXPECT_EQ(result.error(), c.want);
    }
    // On each skin failure the old entry survives, and it is not replaced by the failed URL.
    EXPECT_EQ(cache_.entry, old);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, kHeadWarn);
    // The warning carries two fields: the error's display text and the skin address.
    ASSERT_EQ(records[0].fields.size(), 2u);
    EXPECT_EQ(records[0].fields[0].name, "error");
    EXPECT_EQ(records[0].fields[0].value, result.error().display());
    EXPECT_EQ(records[0].fields[1].name, "skin");
  }
}

TEST_F(PlayerFace, NonWebSkinAddressesAndMalformedUuidsAnswerNullWithAWarning) {
  // The cache already holds the same file: address, to show that even a cached head is not served
  // for a non-web address.
  cache_.entry = {"file:///etc/passwd", "data:image/png;base64,cached"};
  profiles_.set(kId, ts::profile_with_skin(kId, "Steve", "file:///etc/passwd"));
  log::CaptureScope capture("warn");
  auto file = face();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, std::nullopt);  // not even the cached head of that address

  // A uuid that holds path segments is refused without any request; the single /yggdrasil/ request
  // counted below belongs to the file case.
  auto bad_uuid = face(std::string("../../objects/sha256/aa/bb/") + kId);
  ASSERT_TRUE(bad_uuid);
  EXPECT_EQ(*bad_uuid, std::nullopt);
  EXPECT_EQ(warnings(capture).size(), 2u);
  EXPECT_EQ(requests_to("/yggdrasil/"), 1u);
  EXPECT_EQ(requests_to("/objects/"), 0u);

  // A profile that no longer names a skin answers null and leaves the cache alone.
  profiles_.set(kId, ts::profile_without_textures(kId, "Steve"));
  // The profile is fetched but names no skin, so the answer is null.
  auto gone = face();
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);
  // The cache still holds the head seeded at the start of the test.
  EXPECT_EQ(cache_.entry->second, "data:image/png;base64,cached");
}

}  // namespace
}  // namespace tessaron::core
