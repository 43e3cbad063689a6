// check_update and apply_update through the dispatcher and the in-memory shell, against the test
// service over loopback. The launcher "installed" here is a copy in a temporary folder and the
// relaunch goes to a recorder: no test replaces a real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "app_fixture.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/config/client_config.hpp"
#include "tessaron/platform/child_process.hpp"
#include "tessaron/platform/folders.hpp"
#include "tessaron/testing/release_builder.hpp"
#include "tessaron/testing/test_service.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
namespace ts = tessaron::testing;
using shell::Json;
using testing_support::AppFixture;
using testing_support::read_text;
using testing_support::write_text;

class UpdateCommandsTest : public AppFixture {
 protected:
  void SetUp() override {
    shell::WindowSettings main;  // the page whose channel hears the progress
    main.label = "main";
    ASSERT_TRUE(shell.create_window(main).has_value());
    endpoint_ = service_.add_endpoint();
    auto in = inputs(R"({"endpoints":[{"id":"a","baseUrl":")" + service_.base_url(endpoint_) +
                     R"("}],"serverPublicKeyHex":")" + signer_.public_hex() +
                     R"(","trustedPublicKeysHex":[")" + signer_.public_hex() +
                     R"("],"storageName":"Brand","branding":null})");
    // A test that runs in a copy of this program updates the copy, found as the launcher finds
    // itself; every other one updates a stand-in file.
    if (!runs_in_a_copy_) {
      write_text(program(), "old program");
      write_text(program().string() + ".old", "backup of an earlier update");
      in.install_target = [this] { return core::InstallTarget::executable(program()); };
    }
    ASSERT_TRUE(setup_app_with(*app, in));
    state = app->state();
    state->update_hooks.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "TESSARON_UPDATED_TO") return updated_to_;
      return std::nullopt;
    };
    state->update_hooks.relaunch = [this](const fs::path& path, const std::string& version) {
      std::lock_guard lock(mutex_);
      relaunched_.emplace_back(path, version);
      return relaunch_error_;
    };
  }

  fs::path program() const { return temp.path() / "install" / "tessaron"; }

  void publish(const std::string& version, std::string content = "new program",
               ts::ArtifactOptions options = {}) {
    ts::ReleaseBuilder release(version);
    release.artifact(std::move(content), std::move(options));
    service_.script_connect(endpoint_, "CheckUpdate", release.reply(signer_));
    release.put_objects(service_);
  }

  shell::MemoryShell::PendingReply apply(std::string version = "9.9.9") {
    return shell.invoke("main", "apply_update",
                        {{"version", version}, {"onEvent", "__CHANNEL__:7"}});
  }

  std::optional<std::string> saved_stale() {
    return core::load_client_config(folder() / "config.json").value().stale_update;
  }

  bool runs_in_a_copy_ = false;
  ts::TestSigner signer_;
  ts::TestService service_;
  std::size_t endpoint_ = 0;
  std::shared_ptr<AppState> state;
  std::optional<std::string> updated_to_;
  std::error_code relaunch_error_;
  std::mutex mutex_;
  std::vector<std::pair<fs::path, std::string>> relaunched_;
};

TEST_F(UpdateCommandsTest, TheStartRemovesTheBackupOfAnEarlierUpdate) {
  EXPECT_FALSE(fs::exists(program().string() + ".old"));
  EXPECT_EQ(read_text(program()), "old program");
}

// The stale-update rule across a relaunch: the launcher that an update started still runs
// 2.0.4, recognises the release by TESSARON_UPDATED_TO, and never offers it again.
TEST_F(UpdateCommandsTest, AReleaseThatDidNotTakeEffectIsNotOfferedAgain) {
  publish("2.0.5");
  const core::log::CaptureScope capture;
  auto offer = call("check_update");
  ASSERT_TRUE(offer.ok) << offer.value.dump();
  EXPECT_EQ(offer.value.dump(),
            R"({"version":"2.0.5","notes":"Что нового","mandatory":false,"size":11,)"
            R"("fileName":"tessaron","canInstall":true,"blockedReason":null})");

  updated_to_ = "v2.0.5";  // not the same text: offered as before
  EXPECT_EQ(call("check_update").value["version"], "2.0.5");
  EXPECT_EQ(saved_stale(), std::nullopt);

  updated_to_ = "2.0.5";
  EXPECT_EQ(call("check_update").value, nullptr);
  EXPECT_EQ(saved_stale(), "2.0.5");
  updated_to_.reset();  // a later run without the variable
  EXPECT_EQ(call("check_update").value, nullptr);

  publish("2.0.6");
  EXPECT_EQ(call("check_update").value["version"], "2.0.6");

  std::vector<std::string> lines;
  for (const auto& r : capture.records()) {
    if (r.target == "tessaron_lib::commands") lines.push_back(r.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "launcher update available: 2.0.5", "launcher update available: 2.0.5",
                       "the update to 2.0.5 left the launcher on 2.0.4, not offering it again",
                       "launcher update available: 2.0.6"}));
}

TEST_F(UpdateCommandsTest, CheckFailuresSayWhatFailed) {
  publish("2.0.5", "x", {.no_hash = true});
  auto failed = call("check_update");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Не удалось обновить лаунчер. Что именно — в логе лаунчера");
  service_.script_connect(endpoint_, "CheckUpdate",
                          ts::ReleaseBuilder("2.0.5").badly_signed_reply());
  EXPECT_EQ(call("check_update").value, "Подпись сборки не совпала — скачайте лаунчер заново");
}

TEST_F(UpdateCommandsTest, ApplyInstallsReportsProgressRelaunchesAndExits) {
  publish("2.0.5", std::string(300'000, 'n'));
  ASSERT_TRUE(call("check_update").ok);
  const auto reply = apply("9.9.9").wait();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(read_text(program()), std::string(300'000, 'n'));
  EXPECT_EQ(read_text(program().string() + ".old"), "old program");
  // The installed release's version, not the page's.
  EXPECT_EQ(relaunched_, (std::vector<std::pair<fs::path, std::string>>{{program(), "2.0.5"}}));
  // The page hears the answer first; the exit is asked for right after it.
  for (int i = 0; i < 200 && app->exit_requested() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(app->exit_requested(), 0);

  const auto messages = shell.channel_messages();
  ASSERT_FALSE(messages.empty());
  std::uint64_t last = 0;
  for (const auto& m : messages) {
    EXPECT_EQ(m.channel.id, 7u);
    EXPECT_EQ(m.message["bytesTotal"], 300'000);
    EXPECT_GT(m.message["bytesDone"].get<std::uint64_t>(), last);
    last = m.message["bytesDone"];
  }
  EXPECT_EQ(last, 300'000u);
}

TEST_F(UpdateCommandsTest, ARelaunchThatFailsPutsTheOldProgramBack) {
  publish("2.0.5");
  ASSERT_TRUE(call("check_update").ok);
  relaunch_error_ = std::make_error_code(std::errc::permission_denied);
  const core::log::CaptureScope capture;
  const auto reply = apply().wait();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Не удалось обновить лаунчер. Что именно — в логе лаунчера");
  EXPECT_EQ(read_text(program()), "old program");
  EXPECT_FALSE(fs::exists(program().string() + ".old"));
  EXPECT_EQ(app->exit_requested(), -1);
  bool logged = false;
  for (const auto& r : capture.records()) {
    logged |= r.level == core::log::Level::Error &&
              r.message.starts_with("update failed: launch: start ");
  }
  EXPECT_TRUE(logged);
  // The launcher keeps answering, and a later update may run.
  EXPECT_TRUE(call("general_settings").ok);
  relaunch_error_.clear();
  EXPECT_TRUE(apply().wait().ok);
}

TEST_F(UpdateCommandsTest, RefusalsAndNothingNewer) {
  publish("2.0.5");
  state->running_game = RunningGame{core::CancellationToken(), 1};
  auto refused = apply().wait();
  EXPECT_EQ(refused.value, "Сначала закройте игру");
  EXPECT_TRUE(service_.requests().empty());
  state->running_game.reset();

  // No endpoint has answered yet in this run.
  EXPECT_EQ(apply().wait().value, "Сервер не отвечает. Проверьте подключение к интернету");

  // Nothing newer at install time: a failure like any other, so the page's start goes on.
  publish("2.0.4");
  ASSERT_TRUE(call("check_update").ok);
  const core::log::CaptureScope capture;
  const auto nothing = apply().wait();
  EXPECT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.value, "Не удалось обновить лаунчер. Что именно — в логе лаунчера");
  std::vector<std::string> errors;
  for (const auto& r : capture.records()) {
    if (r.level == core::log::Level::Error) errors.push_back(r.message);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"update failed: launch: already up to date"});
  EXPECT_TRUE(relaunched_.empty());
  EXPECT_EQ(read_text(program()), "old program");
  EXPECT_EQ(app->exit_requested(), -1);
  EXPECT_FALSE(state->update_in_progress);
}

TEST_F(UpdateCommandsTest, ASecondUpdateWhileOneRunsIsRefused) {
  ts::ReleaseBuilder release("2.0.5");
  release.artifact("new program");
  service_.script_connect(endpoint_, "CheckUpdate", release.reply(signer_));
  auto gate = std::make_shared<ts::ReplyGate>();
  service_.script(endpoint_, "GET", "/objects/" + release.objects().front().rel(),
                  {ts::Reply::raw(200, "new program", "application/octet-stream").held_by(gate)});
  ASSERT_TRUE(call("check_update").ok);
  auto first = apply();
  gate->wait_reached();
  EXPECT_TRUE(state->update_in_progress);
  EXPECT_EQ(apply().wait().value, "Обновление уже идёт");
  gate->open();
  EXPECT_TRUE(first.wait().ok);
  EXPECT_EQ(read_text(program()), "new program");
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Set (to the copy's path) only in a copy of this program that the test below starts.
constexpr const char* kCopyVariable = "TESSARON_TEST_UPDATED_COPY";

// In the copy: two updates in one run, the first one's new program unable to start. The target
// is the real one, from the path the running program was started from: after the first swap and
// its roll-back the system reads that path as "<path> (deleted)".
class TwoUpdatesInTheCopy : public UpdateCommandsTest {
 public:
  TwoUpdatesInTheCopy() { runs_in_a_copy_ = true; }

  void TestBody() override {
    const fs::path copy = std::getenv(kCopyVariable);
    const fs::path folder = copy.parent_path();
    const std::string name = copy.filename();
    publish("2.0.5", "a program that cannot start");
    ASSERT_TRUE(call("check_update").ok);
    relaunch_error_ = std::make_error_code(std::errc::executable_format_error);
    EXPECT_FALSE(apply().wait().ok);
    EXPECT_EQ(names_in(folder), std::set<std::string>{name});  // the old one is back

    relaunch_error_.clear();
    publish("2.0.6", "a good program");
    const auto offer = call("check_update");
    ASSERT_TRUE(offer.ok) << offer.value.dump();
    EXPECT_EQ(offer.value["canInstall"], true);
    const core::log::CaptureScope capture;
    const auto reply = apply().wait();
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(relaunched_,
              (std::vector<std::pair<fs::path, std::string>>{{copy, "2.0.5"}, {copy, "2.0.6"}}));
    std::vector<std::string> lines;
    for (const auto& r : capture.records()) {
      if (r.message.starts_with("launcher updated")) lines.push_back(r.message);
    }
    EXPECT_EQ(lines, std::vector<std::string>{"launcher updated, relaunching " + copy.string()});
    EXPECT_EQ(platform::executable_path(), copy);
  }
};

[[maybe_unused]] const bool kCopyTestRegistered = [] {
  if (std::getenv(kCopyVariable) == nullptr) return false;
  ::testing::RegisterTest("TwoUpdatesInTheCopy", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new TwoUpdatesInTheCopy; });
  return true;
}();

// This program, copied to a temporary folder, updates itself twice in one run (above): the
// second update replaces the file at the copy's own path, keeps the copy as the backup, and
// leaves nothing else in the folder. Also under a name that ends as the system marks a replaced
// program: that mark is no proof the file was replaced.
TEST(UpdatesOfTheRunningProgram, ASecondUpdateAfterARollBackReplacesTheLauncher) {
  const auto self = platform::executable_path();
  ASSERT_TRUE(self.has_value());
  const std::string original = read_text(*self);
  for (const std::string name : {"tessaron", "tessaron (deleted)"}) {
    ts::TempDir temp;
    const fs::path copy = temp.path() / "install" / name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(*self, copy);
    ::chmod(copy.c_str(), 0755);

    platform::ChildSpec spec;
    spec.program = copy;
    spec.argv = {copy.string(), "--gtest_filter=TwoUpdatesInTheCopy.Run"};
    spec.env.emplace();
    for (char** e = environ; *e != nullptr; ++e) spec.env->emplace_back(*e);
    spec.env->push_back(std::string(kCopyVariable) + "=" + copy.string());
    spec.stdout_mode = platform::ChildOutput::Inherit;
    spec.stderr_mode = platform::ChildOutput::Inherit;
    auto child = platform::ChildProcess::start(spec);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    EXPECT_EQ(child->wait().code(), 0) << name;

    EXPECT_EQ(names_in(copy.parent_path()), (std::set<std::string>{name, name + ".old"})) << name;
    // Compared as truths: a failure must not print the program's bytes.
    EXPECT_TRUE(read_text(copy) == "a good program")
        << name << ": the copy's path holds " << fs::file_size(copy) << " bytes";
    EXPECT_TRUE(fs::exists(copy.string() + ".old") && read_text(copy.string() + ".old") == original)
        << name << ": the backup is not the program that ran";
  }
}

}  // namespace
}  // namespace tessaron::app
