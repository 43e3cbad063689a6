#include "demo_network.hpp"

#include "news_file.hpp"

namespace tessaron::testing {
namespace {

// A dusk sky over three hills and a tower: the banner of the demo's first news item.
constexpr const char* kBannerSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="640" height="200" viewBox="0 0 640 200">)svg"
    R"svg(<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">)svg"
    R"svg(<stop offset="0" stop-color="#1d1b4c"/><stop offset="0.6" stop-color="#8a3f74"/>)svg"
    R"svg(<stop offset="1" stop-color="#f29e4c"/></linearGradient></defs>)svg"
    R"svg(<rect width="640" height="200" fill="url(#sky)"/>)svg"
    R"svg(<circle cx="500" cy="120" r="34" fill="#ffd27a"/>)svg"
    R"svg(<path d="M0 160 Q120 110 240 160 T480 150 T640 160 V200 H0Z" fill="#2b2140"/>)svg"
    R"svg(<path d="M0 180 Q160 140 320 178 T640 172 V200 H0Z" fill="#171229"/>)svg"
    R"svg(<rect x="150" y="92" width="22" height="62" fill="#171229"/>)svg"
    R"svg(<path d="M144 94 L161 70 L178 94Z" fill="#171229"/>)svg"
    R"svg(<rect x="158" y="104" width="6" height="9" fill="#ffd27a"/></svg>)svg";

// Nanoseconds in a day: 86,400 seconds times 1,000,000,000.
constexpr std::int64_t kDay = 86'400LL * 1'000'000'000LL;
// The fixed instant, in Unix nanoseconds, of the oldest demo item; the others fall one and two
// days later.
constexpr std::int64_t kFirstNewsAt = 1'765'000'000LL * 1'000'000'000LL;

}  // namespace

// Listed newest first: demo-3 at the start plus two days, demo-2 at the start plus one day, and
// demo-1 at the start itself. Only demo-3 has a banner, made by data_uri_of from the name
// "banner.svg". The ".svg" extension gives the type image/svg+xml, and no file is read, since the
// bytes are kBannerSvg itself.
std::vector<ScriptedNewsItem> demo_news() {
  return {
      {.id = "demo-3",
       .title = "Сезон «Сумерки» открыт",
       .body = "Новая карта, три подземелья и ярмарка на главной площади. Заходите вечером — "
               "будет турнир.",
       .published_at_unix_nanos = kFirstNewsAt + 2 * kDay,
       .tag = "Событие",
       .link = "",
       .banner_data_uri = data_uri_of("banner.svg", kBannerSvg)},
      {.id = "demo-2",
       .title = "Плановые работы в четверг",
       .body = "С 10:00 до 11:00 сервер будет недоступен: переносим мир на новый диск.",
       .published_at_unix_nanos = kFirstNewsAt + kDay,
       .tag = "Сервер",
       .link = "",
       .banner_data_uri = ""},
      {.id = "demo-1",
       .title = "Добро пожаловать в демо",
       .body = "Это демонстрационная сеть на вашем компьютере: войдите, установите сборку и "
               "запустите игру.",
       .published_at_unix_nanos = kFirstNewsAt,
       .tag = "",
       .link = "",
       .banner_data_uri = ""},
  };
}

// Lines prefixed "out:" and "err:" carry log text for the game's standard output and standard
// error. "sleep:" lines pause between groups, and the final "wait" keeps the game running until it
// is stopped. The seven sleep lines add up to 3200, and the bracketed times are just part of the
// text.
std::string demo_game_script() {
  return "out:[21:00:01] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.7\n"
         "out:[21:00:01] [main/INFO]: Loading 12 mods: core 3.1, hd-shaders 1.2, fabric-api 0.92\n"
         "sleep:300\n"
         "err:[21:00:02] [main/WARN]: Mod hd-shaders uses a deprecated render hook\n"
         "out:[21:00:02] [Render thread/INFO]: Setting user: DemoPlayer\n"
         "out:[21:00:02] [Render thread/INFO]: Backend library: LWJGL version 3.3.1\n"
         "sleep:400\n"
         "out:[21:00:03] [Render thread/INFO]: Reloading ResourceManager: vanilla, fabric, core\n"
         "err:[21:00:03] [Worker-Main-2/WARN]: Missing texture: core:item/lantern_blue\n"
         "sleep:400\n"
         "out:[21:00:04] [Render thread/INFO]: Sound engine started\n"
         "out:[21:00:04] [Render thread/INFO]: Created: 1024x512x4 minecraft:textures/atlas\n"
         "sleep:500\n"
         "out:[21:00:05] [Render thread/INFO]: Connecting to 127.0.0.1, 25565\n"
         "out:[21:00:06] [Render thread/INFO]: Loaded 1203 advancements\n"
         "sleep:400\n"
         "out:[21:00:06] [Render thread/INFO]: [CHAT] DemoPlayer присоединился к игре\n"
         "out:[21:00:07] [Render thread/INFO]: [CHAT] <Ольга> привет! ярмарка сегодня в 20:00\n"
         "sleep:600\n"
         "err:[21:00:08] [Server thread/WARN]: Can't keep up! Is the server overloaded?\n"
         "out:[21:00:09] [Render thread/INFO]: [CHAT] <Борис> кто со мной в подземелье?\n"
         "sleep:600\n"
         "out:[21:00:10] [Render thread/INFO]: [CHAT] <Ольга> я иду, жди у башни\n"
         "wait\n";
}

}  // namespace tessaron::testing
