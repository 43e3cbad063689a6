// The launch of an installed build of 10,000 files with its manifest cached, from the command
// to the game's process started (the launch's answer), beside the quick check of the same build
// alone. The check is the one piece of real work of a launch; the ratio shows what the rest
// costs. The "game" is a small script in the JVM's place that reads the launch helper's input
// and ends, so that no JVM start-up is counted. Best of five, in one run.
//
//   launch_vs_verify
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "app.hpp"
#include "dispatcher.hpp"
#include "installed_build.hpp"
#include "runtime.hpp"
#include "setup.hpp"
#include "tessaron/core/repair/verify.hpp"
#include "tessaron/shell/memory_shell.hpp"
#include "tessaron/testing/manifest_builder.hpp"
#include "tessaron/testing/stand_in.hpp"
#include "tessaron/testing/test_service.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace fs = std::filesystem;
namespace ts = tessaron::testing;
using namespace std::chrono_literals;
using namespace tessaron;

namespace {

double best_of_five(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, bench::seconds_since(start));
  }
  return best;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  ts::TempDir temp;
  ts::TestService service;
  ts::TestSigner signer;
  service.add_endpoint();
  app::Runtime runtime;
  shell::MemoryShell shell;
  auto application = std::make_shared<app::App>(shell, runtime);
  shell.set_command_handler(app::command_handler(application));
  const std::string block = R"({"endpoints":[{"id":"a","baseUrl":")" + service.base_url(0) +
                            R"("}],"serverPublicKeyHex":")" + signer.public_hex() +
                            R"(","trustedPublicKeysHex":[],"storageName":"Brand","branding":null})";
  if (auto ready = app::setup_app_with(*application, {temp.path(), "Brand", block, {}}); !ready) {
    fail(ready.error().text());
  }
  auto state = application->state();
  state->core->endpoint_pool().set_current_base_url(service.base_url(0));
  service.script(0, "GET", "/yggdrasil/", {ts::Reply::raw(200, R"({"meta":{}})")});
  ts::ManifestBuilder manifest;
  manifest.launch({.main_class = std::string(ts::kStandInMainClass)});
  service.script(0, "POST", ts::connect_path("GetManifest"), {manifest.reply(signer)});

  const fs::path build = state->core->config().install_dir() / "dusk";
  bench::BuildMaker maker{temp.path() / "objects", build, {}};
  bench::add_quick_build(maker);
  ts::write_file(build / "tessaron.profile.json",
                 R"({"mainClass":"M","javaComponent":"j","javaMajor":17,"os":"linux",)"
                 R"("arch":"x64","platformKey":"linux","assetIndex":"5","clientJar":"c.jar",)"
                 R"("classpath":["g.jar"],"jvmArgs":[],"runtime":"r"})");
  ts::write_file(build / "g.jar", "");
  fs::copy_file(ts::stand_in_agent_jar(), build / "authlib-injector.jar");
  ts::write_file(build / "runtime/linux/bin/java", "#!/bin/sh\nexec cat > /dev/null\n");
  fs::permissions(build / "runtime/linux/bin/java", fs::perms(0755));

  core::Session session;
  session.uuid = "0123";
  session.name = "Steve";
  session.endpoint_id = "a";
  session.account = {"0123", "Steve", "bench-token", "client"};
  state->session.set_session(std::move(session));

  const auto launch_once = [&] {
    const auto reply = shell.invoke("main", "launch", {{"profile", "dusk"}}).wait();
    if (!reply.ok) fail("launch failed: " + reply.value.dump());
  };
  const auto wait_free = [&] {
    for (int i = 0; i < 2000 && state->running_game; ++i) std::this_thread::sleep_for(1ms);
    if (state->running_game) fail("the game did not end");
  };
  // The first launch fetches the manifest into the cache and warms the page cache.
  launch_once();
  wait_free();
  if (!state->core->cached_manifest("dusk")) fail("the manifest was not cached");

  double launch = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    launch_once();
    launch = std::min(launch, bench::seconds_since(start));
    wait_free();
  }
  const double check = best_of_five([&] {
    const auto broken = core::verify_installed(build, build / ".tessaron", core::VerifyMode::Quick);
    if (!broken || !broken->empty()) fail("the check found broken files");
  });
  std::printf(
      "launch of a cached build of %zu files, command to process started: %.1f ms; quick check "
      "alone: %.1f ms; ratio %.2fx (goal at most 1.3x)\n",
      maker.record.size(), launch * 1e3, check * 1e3, launch / check);
  runtime.stop();
  return 0;
}
