#include "sample_builds.hpp"

#include <fstream>
#include <sstream>

#include "tessaron/testing/manifest_builder.hpp"
#include "tessaron/testing/stand_in.hpp"

namespace tessaron::testing {
namespace {

// A missing or unreadable file simply yields an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Its classpath and script property name the game jar and the script file that a playable build
// adds next to it.
std::string sample_launch_profile() {
  return R"({"mainClass":"tessaron.standin.StandInGame","javaComponent":"java-runtime-gamma",)"
         R"("javaMajor":17,"os":"linux","arch":"x64","platformKey":"linux","assetIndex":"5",)"
         R"("clientJar":"versions/1.20.1/1.20.1.jar","classpath":["game/standin-game.jar"],)"
         R"("jvmArgs":["-Dtessaron.standin.script=standin-script.txt"],"runtime":"java-runtime-gamma"})";
}

bool script_sample_builds(TestService& service, std::size_t endpoint,
                          const std::array<std::uint8_t, 32>& seed,
                          const std::optional<std::string>& stalled,
                          std::optional<std::uint16_t> status_port, bool playable,
                          const std::optional<std::string>& game_script) {
  // Three profiles: duskrpg with full details for Linux and Windows x64, classic locked with a
  // reason and a whitespace-only loader, and mac-only for macOS alone.
  pb::ListProfilesResponse list;
  pb::ProfileSummary* dusk = list.add_profiles();
  dusk->set_name("duskrpg");
  dusk->set_version("3.1");
  dusk->set_total_size(1'234'567'890);
  dusk->set_server_address("play.example:25565");
  dusk->set_loader("fabric");
  dusk->set_has_features(true);
  dusk->add_platforms(pb::PLATFORM_LINUX);
  dusk->add_platforms(pb::PLATFORM_WINDOWS_X64);
  dusk->set_minecraft_version("1.20.1");
  pb::ProfileSummary* classic = list.add_profiles();
  classic->set_name("classic");
  classic->set_loader("  ");
  classic->set_locked(true);
  classic->set_lock_reason("Скоро откроется");
  if (status_port) {
    const std::string port = std::to_string(*status_port);
    dusk->set_server_address("127.0.0.1:" + port);
    classic->set_server_address(" localhost:" + port + "\t");
  }
  pb::ProfileSummary* mac = list.add_profiles();
  mac->set_name("mac-only");
  mac->add_platforms(pb::PLATFORM_MAC_OS);
  service.script_connect(endpoint, "ListProfiles", reply_with(list));

  // hd carries shaderpacks/hd.zip, a nested multi-select shaders group and badge and size
  // metadata; it sits with low in the single-select graphics group added below.
  auto hd =
      feature_option("hd", true, {"shaderpacks/hd.zip"},
                     {feature_group("shaders", pb::SELECTION_MODE_MULTI, false,
                                    {feature_option("soft", true), feature_option("sharp")})});
  hd.mutable_meta()->set_badge("new");
  hd.mutable_meta()->set_added_size(52'428'800);
  ManifestBuilder builder;
  builder.file("mods/core.jar", "core classes").file("shaderpacks/hd.zip", "hd shaders");
  if (playable) {
    // A build that starts: its launch profile, the stand-in game, the stand-in agent in the
    // agent's place, the JDK behind the build's own runtime path, and a script that prints a
    // line on each stream, a few more a moment later (a console that is open already sees them
    // arrive live) and then waits until the game is stopped (unless told another script).
    builder.file("tessaron.profile.json", sample_launch_profile())
        .file("game/standin-game.jar", file_bytes(stand_in_game_jar()))
        .file("authlib-injector.jar", file_bytes(stand_in_agent_jar()))
        .file("runtime/linux/bin/java", java_wrapper_script(), {.executable = true})
        .file("standin-script.txt",
              game_script.value_or(
                  "out:[main/INFO]: Setting user: Steve\nerr:[main/WARN]: stand-in warning\n"
                  "sleep:300\nout:[Render thread/INFO]: Loaded 1204 recipes\n"
                  "out:[Render thread/INFO]: [CHAT] Вера присоединилась к игре\n"
                  "err:[Worker-Main-3/ERROR]: stand-in texture missing: dusk:block/ember\n"
                  "out:\u00a7aГотово\u00a7r, мир загружен\nwait\n"));
  }
  builder
      .group(
          feature_group("graphics", pb::SELECTION_MODE_SINGLE, true, {hd, feature_option("low")}))
      .launch({.jvm_args = {"-Dsample=1"}, .main_class = std::string(kStandInMainClass)});
  // Runs after all files are added, so the service holds an object for each manifest file before
  // GetManifest is scripted.
  builder.put_objects(service);
  service.script_connect(endpoint, "GetManifest", builder.reply(TestSigner(seed)));
  service.script(endpoint, "GET", "/yggdrasil/",
                 {Reply::raw(200, sample_yggdrasil_metadata(), "application/json")});
  if (!stalled) return true;
  // The builder keeps one object per file, in the order of the files.
  const auto& files = builder.manifest().files();
  // Looks up the stalled path in the manifest and scripts its object's GET /objects/ URL to send
  // the head and then stall. A false result means no manifest file has that path.
  for (int i = 0; i < files.size(); ++i) {
    if (files[i].path() != *stalled) continue;
    const BuiltObject& object = builder.objects()[static_cast<std::size_t>(i)];
    service.script(endpoint, "GET", "/objects/" + object.rel(),
                   {Reply::raw(200, object.content, "application/octet-stream")
                        .with_fault(Fault::StallAfterHead)});
    return true;
  }
  return false;
}

}  // namespace tessaron::testing
