// The launch's core against the test service with the real JVM: a build folder with the
// stand-in game and agent, the metadata document, the manifest from the service; the command
// then started as the launcher starts it (arguments through the helper's standard input).
#include "tessaron/core/launch/launch_sequence.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "service/integration/transport_fixture.hpp"
#include "tessaron/core/base/base64.hpp"
#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/launch/launch_helper.hpp"
#include "tessaron/testing/manifest_builder.hpp"
#include "tessaron/testing/stand_in.hpp"
#include "tessaron/testing/temp_dir.hpp"

extern char** environ;

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What a started command left: its exit status, its /proc command line while it ran.
struct Ran {
  int status = -1;
  std::string cmdline;
};

// Starts the command as the launcher does (its folder, its program and arguments, the helper's
// input on a pipe that is closed once written) and waits for its end.
Ran run_command(const GameCommand& command) {
  // Created with O_CLOEXEC so the child inherits neither end, and its input reaches end-of-file
  // once the write end is closed below; the dup2 onto descriptor 0 gives the child a copy without
  // that flag.
  int input[2];
  EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());
  std::vector<std::string> argv{command.program.string()};
  argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> raw;
  // posix_spawn takes a null-terminated array of char*, so this points into argv's strings; argv
  // must outlive the spawn call.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, command.program.c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  Ran ran;
  EXPECT_EQ(spawned, 0);
  // On a failed spawn, the result keeps status -1 and an empty command line, so the caller's
  // WIFEXITED check then fails.
  if (spawned != 0) return ran;
  // The command line shows once the program image is in place.
  for (int i = 0; i < 200 && ran.cmdline.empty(); ++i) {
    ran.cmdline = detail::read_whole_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    if (ran.cmdline.empty()) ::usleep(5000);
  }
  // The token travels only here, on standard input, never on the command line.
  EXPECT_EQ(detail::write_all(input[1], command.helper_input), 0);
  ::close(input[1]);
  ::waitpid(pid, &ran.status, 0);
  return ran;
}

class LaunchSequenceTest : public TransportFixture {
 protected:
  LaunchSequenceTest() {
    // Endpoint 0 is the one every state and script below points at.
    service_.add_endpoint();
    build_ = temp_.path() / "games" / "dusk";
    ts::write_file(build_ / "tessaron.profile.json", profile_text());
    fs::copy_file(ts::stand_in_game_jar(), build_ / "game.jar");
    fs::copy_file(ts::stand_in_agent_jar(), build_ / "authlib-injector.jar");
    fs::create_directories(build_ / "runtime/linux/bin");
    // The runtime's java is a link to the real JVM, so the command starts a real Java process.
    fs::create_symlink(ts::java_executable(), build_ / "runtime/linux/bin/java");
    ts::write_file(build_ / "script.txt", "out:hello\nexit:7\n");
  }
  // The pool is joined here, before the members are destroyed, so no blocking task still runs when
  // temp_ removes the folder.
  ~LaunchSequenceTest() override { blocking_.join(); }

  static std::string profile_text() {
    // mainClass here is replaced by the manifest's main class. versionId is absent; the 1.20.1
    // expected below is the stem of clientJar. Both argument lists hold ${...} placeholders that
    // the launch expands.
    return R"({"mainClass":"unused.Main","javaComponent":"j","javaMajor":17,"os":"linux",)"
           R"("arch":"x64","platformKey":"linux","assetIndex":"5","clientJar":"c/1.20.1.jar",)"
           R"("classpath":["game.jar"],"jvmArgs":["-Dtessaron.standin.script=script.txt",)"
           R"("-Dnatives.at=${natives_directory}"],"gameArgs":["--profileArg","é ${version_name}"],"runtime":"r"})";
  }

  // Any replies in first are served before the signed manifest. This lets a test make the first
  // GetManifest calls fail and the next one succeed.
  void script_manifest(std::vector<ts::Reply> first = {}) {
    ts::ManifestBuilder builder;
    builder.file("game.jar", "x")
        .launch({.jvm_args = {"-Dfrom.manifest=1"},
                 .game_args = {"--manifestArg", ""},
                 .main_class = std::string(ts::kStandInMainClass)});
    first.push_back(builder.reply(signer_));
    service_.script(0, "POST", ts::connect_path("GetManifest"), std::move(first));
  }

  std::shared_ptr<CoreState> make_state() {
    ClientConfig config;
    config.endpoints = {{"e", service_.base_url(0)}};
    config.trusted_public_keys_hex = {signer_.public_hex()};
    config.install_dir = temp_.path() / "games";
    auto state = make_core_state(temp_.path(), std::move(config));
    // Marking an endpoint current is what makes the launch see an answered endpoint (the silent
    // state below skips it). The extra slashes test that the agent argument still comes out as
    // base + "/yggdrasil/".
    if (state) state->endpoint_pool().set_current_base_url(service_.base_url(0) + "///");
    return state;
  }

  LaunchRequest request() const {
    return {
        "dusk",
        {.uuid = "0123", .name = "Steve", .access_token = "secret-token-42", .client_token = "c"},
        temp_.path() / "launcher/authlib-injector.jar",
        ensure_launch_helper(temp_.path() / "launcher").value()};
  }

  Result<GameCommand> prepare(CoreState& state) {
    // run drives the asynchronous preparation to its end. File work goes to the single-thread
    // blocking_ pool.
    return run(prepare_game_command(state, request(), blocking_.get_executor()));
  }

  ts::TempDir temp_;
  ts::TestSigner signer_;
  fs::path build_;
  asio::thread_pool blocking_{1};
};

TEST_F(LaunchSequenceTest, TheGameGetsThePartsArgumentsAndTheCommandLineNoToken) {
  // The body has a byte that is not valid UTF-8, so the property checked below must hold the exact
  // bytes Base64-encoded.
  const std::string metadata = "{\"meta\":{}}\n\xff binary";
  // An error status passes its body on all the same.
  service_.script(0, "GET", "/yggdrasil/", {ts::Reply::raw(503, metadata)});
  script_manifest();
  auto state = make_state();
  auto command = prepare(*state);
  ASSERT_TRUE(command) << command.error().display();
  EXPECT_EQ(command->working_dir, build_);

  const Ran ran = run_command(*command);
  ASSERT_TRUE(WIFEXITED(ran.status));
  EXPECT_EQ(WEXITSTATUS(ran.status), 7);
  // The /proc command line must not contain the token, even though the game's argv does. Only the
  // helper's class shows there.
  EXPECT_EQ(ran.cmdline.find("secret-token-42"), std::string::npos);
  EXPECT_NE(ran.cmdline.find("tessaron.launch.LaunchHelper"), std::string::npos);

  const json report = json::parse(ts::read_file(build_ / "standin-report.json"));
  const std::string natives = (build_ / ".tessaron/natives/linux").string();
  // The standard arguments come first, then the profile's (with ${version_name} expanded), then
  // the manifest's, in that order. The empty values stay as separate arguments.
  const std::vector<std::string> game = {"--username",       "Steve",
                                         "--version",        "1.20.1",
                                         "--gameDir",        build_.string(),
                                         "--assetsDir",      (build_ / "assets").string(),
                                         "--assetIndex",     "5",
                                         "--uuid",           "0123",
                                         "--accessToken",    "secret-token-42",
                                         "--userProperties", "{}",
                                         "--clientId",       "",
                                         "--xuid",           "",
                                         "--userType",       "msa",
                                         "--versionType",    "release",
                                         "--profileArg",     "é 1.20.1",
                                         "--manifestArg",    ""};
  EXPECT_EQ(report["argv"].get<std::vector<std::string>>(), game);
  EXPECT_EQ(report["cwd"], build_.string());
  const json& p = report["properties"];
  const std::string base = service_.base_url(0);
  EXPECT_EQ(p["tessaron.standin.agentArgs"], base + "/yggdrasil/");
  EXPECT_EQ(p["authlibinjector.yggdrasil.prefetched"], base64_encode(metadata));
  EXPECT_EQ(p["authlibinjector.side"], "client");
  EXPECT_EQ(p["java.library.path"], natives);
  // ${natives_directory} expands to the same path as java.library.path.
  EXPECT_EQ(p["natives.at"], natives);
  EXPECT_EQ(p["from.manifest"], "1");
  EXPECT_EQ(p["minecraft.launcher.brand"], "tessaron");
  EXPECT_EQ(p["minecraft.launcher.version"], "2.0.4");
  EXPECT_TRUE(fs::is_directory(natives));
  // A successful preparation leaves the manifest cached for the build "dusk".
  EXPECT_NE(state->cached_manifest("dusk"), nullptr);
  const auto metadata_requests = service_.requests(0);
  // The metadata request must go out without an Authorization header.
  for (const auto& r : metadata_requests) {
    if (r.path != "/yggdrasil/") continue;
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
  }
}

TEST_F(LaunchSequenceTest, TheMetadataIsTakenUpToItsLimit) {
  const struct {
    std::size_t size;
    bool accepted;
  } cases[] = {{4'194'304, true}, {4'194'305, false}};
  auto state = make_state();
  for (const auto& c : cases) {
    service_.script(0, "GET", "/yggdrasil/", {ts::Reply::raw(200, std::string(c.size, 'm'))});
    // The metadata is fetched directly here, without a manifest, through the state's transport
    // client.
    auto metadata = run(fetch_agent_metadata(*state->transport().client(), service_.base_url(0)));
    if (c.accepted) {
      ASSERT_TRUE(metadata) << metadata.error().display();
      EXPECT_EQ(*metadata, base64_encode(std::string(c.size, 'm')));
    } else {
      ASSERT_FALSE(metadata);
      // The refusal is a transport error, and its text carries the limit.
      EXPECT_EQ(
          metadata.error(),
          CoreError::transport("сервер прислал больше 4194304 байт в ответ на запрос yggdrasil"));
    }
  }
}

TEST_F(LaunchSequenceTest, MetadataTooLongForOneArgumentIsNamedBeforeTheStart) {
  // 100,000 bytes are 133,336 in Base64: more than Linux takes in one argument.
  service_.script(0, "GET", "/yggdrasil/", {ts::Reply::raw(200, std::string(100'000, 'm'))});
  script_manifest();
  auto state = make_state();
  auto command = prepare(*state);
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(),
            CoreError::launch("the -Dauthlibinjector.yggdrasil.prefetched argument is 133375 "
                              "bytes, more than one argument may hold"));
}

TEST_F(LaunchSequenceTest, TheManifestIsAskedForAgainOnlyAfterTransportFailures) {
  service_.script(0, "GET", "/yggdrasil/", {ts::Reply::raw(200, "{}")});
  // Plain error pages are Transport errors on every endpoint tried.
  script_manifest({ts::Reply::raw(503, "busy"), ts::Reply::raw(503, "busy")});
  auto state = make_state();
  log::CaptureScope capture("warn");
  auto command = prepare(*state);
  ASSERT_TRUE(command) << command.error().display();
  std::vector<log::Record> warned;
  // Only the warnings that report a retried manifest are counted.
  for (auto& r : capture.records()) {
    if (r.message == "манифест не дошёл, прошу ещё раз") warned.push_back(r);
  }
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].target, "tessaron_core::state");
  // The second field of each record is the attempt number, counting 1 and then 2.
  EXPECT_EQ(warned[0].fields[1], log::num("attempt", 1u));
  EXPECT_EQ(warned[1].fields[1], log::num("attempt", 2u));

  // A cached manifest is used without asking; an App answer is never asked for again.
  service_.clear_requests();
  ASSERT_TRUE(prepare(*state));
  // After the cached run, no GetManifest request may appear.
  for (const auto& r : service_.requests(0)) EXPECT_NE(r.path, ts::connect_path("GetManifest"));
  // A fresh state has no cached manifest, so it has to ask the service.
  auto fresh = make_state();
  service_.script(0, "POST", ts::connect_path("GetManifest"),
                  {ts::connect_error(404, "not_found", "no such build")});
  service_.clear_requests();
  auto refused = prepare(*fresh);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::app("not_found", "no such build"));
  std::size_t asked = 0;
  // The App error must come from a single request: it is not retried.
  for (const auto& r : service_.requests(0)) asked += r.path == ts::connect_path("GetManifest");
  EXPECT_EQ(asked, 1u);
}

TEST_F(LaunchSequenceTest, FaultsOfTheCoreLaunch) {
  service_.script(0, "GET", "/yggdrasil/", {ts::Reply::raw(200, "{}")});
  script_manifest();
  // No endpoint has answered yet: NoEndpoint, also with the manifest cached.
  {
    ClientConfig config;
    config.endpoints = {{"e", service_.base_url(0)}};
    config.trusted_public_keys_hex = {signer_.public_hex()};
    config.install_dir = temp_.path() / "games";
    auto silent = make_core_state(temp_.path(), std::move(config));
    ASSERT_NE(silent, nullptr);
    auto outcome = prepare(*silent);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), CoreError::no_endpoint());
  }
  auto state = make_state();
  // With the build's agent jar gone, the failure is a Launch error whose text starts with the
  // message checked below.
  fs::remove(build_ / "authlib-injector.jar");
  auto no_agent = prepare(*state);
  ASSERT_FALSE(no_agent);
  EXPECT_EQ(no_agent.error().kind(), CoreError::Kind::Launch);
  EXPECT_TRUE(no_agent.error().text().starts_with("в сборке нет authlib-injector.jar"));

  // The agent jar is still missing here, yet the profile's read error is reported, so the profile
  // is read before the agent is checked.
  fs::remove(build_ / "tessaron.profile.json");
  auto no_profile = prepare(*state);
  ASSERT_FALSE(no_profile);
  EXPECT_TRUE(no_profile.error().display().starts_with("launch: read profile: "));
}

}  // namespace
}  // namespace tessaron::core
