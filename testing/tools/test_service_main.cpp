// tessaron-test-service: the test service as a program. Prints one base URL per line, then
// serves until standard input closes or the process gets SIGINT/SIGTERM.
//
//   tessaron-test-service [--endpoints N] [--tls --ca-dir DIR] [--prefix /p]
//                         [--reply Method=<hex protobuf bytes>]... [--builds <hex seed>]
//                         [--stall-object PATH] [--status-peer ONLINE:MAX] [--playable] [--demo]
//                         [--game-script FILE]
//                         [--account user:password:code:profileId:profileName]...
//                         [--news FILE] [--report-log FILE] [--refuse-reports MESSAGE]
//                         [--request-log FILE]
//                         [--release SEED_HEX --release-version V --release-artifact FILE
//                          [--release-script signed|none|bad-signature|wrong-size|
//                                            wrong-digest|installer|later|withdrawn|
//                                            unstartable]]
//
// --builds scripts a sample build list and a manifest signed by the Ed25519 key whose private
// seed is the 32 given bytes; with --stall-object, the object of the sample build's file PATH
// sends its head and then nothing, on every request; with --playable, the sample build can be
// launched (its profile, the stand-in game and agent, the JDK as its runtime), and --game-script
// gives the stand-in game the script in FILE to play instead of the usual one. With
// --status-peer, a game server on a loopback port answers the status exchange with these player
// numbers, and two sample builds name it as their server. --account serves the sign-in for a
// scripted account. Every endpoint accepts crash and launcher-log reports (or, with
// --refuse-reports, refuses them with that message); --report-log appends each report received
// to FILE as one line of JSON; --request-log appends each call of the service's API to FILE as
// one line of JSON: {"method", "user"}, the user being the scripted account whose access token
// the call carried (null for none), never the token. --news serves the items of a JSON file (see
// news_file.hpp; a "bannerFile" there becomes the banner's data URI). --demo (with --builds) is the
// demo network that scripts/demo starts: the sample builds, playable, the stand-in game writing a
// start-up log before it waits, a game server whose player count changes every few seconds, news
// with a banner (unless --news) and a newer launcher release offered only as an installer, signed
// by the builds' key (unless --release), so that the update banner shows and nothing is replaced.
// --release publishes a launcher release V for this platform whose one executable artifact is
// FILE, signed by the key of the seed; --release-script spoils it: no release, a signature no
// key made, a stated size one byte short, a wrong digest, or the artifact as an installer;
// "later" answers the first check with no release; "withdrawn" answers the first check with the
// release and every later one with a signed release of the running version, 2.0.4 (the release
// was taken back between the offer and the install); "unstartable" answers the first check with
// no release, the later ones with 2.0.5, whose program is a text that cannot be started, until
// that program has been fetched, and every one after that with the release V (above 2.0.5).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "demo_network.hpp"
#include "news_file.hpp"
#include "sample_builds.hpp"
#include "tessaron/testing/auth_service.hpp"
#include "tessaron/testing/hex.hpp"
#include "tessaron/testing/player_profiles.hpp"
#include "tessaron/testing/release_builder.hpp"
#include "tessaron/testing/report_service.hpp"
#include "tessaron/testing/status_peer.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_service.hpp"

namespace {

int usage() {
  std::cerr
      << "usage: tessaron-test-service [--endpoints N] [--tls --ca-dir DIR] [--prefix /p]"
         " [--reply Method=HEX]... [--builds SEED_HEX] [--stall-object PATH]"
         " [--status-peer ONLINE:MAX] [--playable] [--demo] [--game-script FILE]"
         " [--account user:password:code:id:name]... [--news FILE] [--report-log FILE]"
         " [--refuse-reports MESSAGE] [--request-log FILE]"
         " [--release SEED_HEX --release-version V --release-artifact FILE"
         " [--release-script signed|none|bad-signature|wrong-size|wrong-digest|installer|later|"
         "withdrawn|unstartable]]\n";
  return 2;
}

// The checks of the "unstartable" script at one endpoint: nothing at first (the page's own check
// at start), then 2.0.5, whose program cannot be started, until that program has been fetched,
// then `good`.
void script_unstartable_release(tessaron::testing::TestService& service, std::size_t endpoint,
                                const tessaron::testing::Reply& good,
                                const tessaron::testing::TestSigner& signer) {
  using namespace tessaron::testing;
  ReleaseBuilder unstartable("2.0.5");
  unstartable.artifact("this text is no program and cannot be started\n");
  const BuiltObject& object = unstartable.objects().front();
  auto fetched = std::make_shared<std::atomic<bool>>(false);
  service.handle(endpoint, "GET", "/objects/" + object.rel(),
                 [fetched, content = object.content](const RecordedRequest&) {
                   fetched->store(true);
                   return Reply::raw(200, content, "application/octet-stream");
                 });
  auto checks = std::make_shared<std::atomic<int>>(0);
  service.handle(endpoint, "POST", connect_path("CheckUpdate"),
                 [checks, fetched, good, bad = unstartable.reply(signer)](const RecordedRequest&) {
                   if (checks->fetch_add(1) == 0) return ReleaseBuilder::no_release_reply();
                   return fetched->load() ? good : bad;
                 });
}

std::string from_hex(const std::string& hex) {
  const auto bytes = tessaron::testing::bytes_of_hex(hex);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaron::testing;
  int endpoints = 1;
  bool tls = false;
  std::string prefix;
  std::string ca_dir;
  std::vector<std::pair<std::string, std::string>> replies;
  std::vector<ScriptedAccount> accounts;
  std::optional<std::array<std::uint8_t, 32>> builds_seed;
  std::optional<std::string> stalled;
  std::optional<std::pair<std::int64_t, std::int64_t>> status_players;
  bool playable = false;
  bool demo = false;
  std::optional<std::string> game_script_file;
  std::optional<std::string> news_file;
  std::optional<std::string> report_log;
  std::optional<std::string> request_log;
  std::optional<std::string> refusal;
  std::optional<std::array<std::uint8_t, 32>> release_seed;
  std::string release_version = "2.0.5";
  std::string release_artifact;
  std::string release_script = "signed";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--endpoints" && has_value) {
      endpoints = std::stoi(argv[++i]);
    } else if (arg == "--tls") {
      tls = true;
    } else if (arg == "--prefix" && has_value) {
      prefix = argv[++i];
    } else if (arg == "--ca-dir" && has_value) {
      ca_dir = argv[++i];
    } else if (arg == "--reply" && has_value) {
      const std::string spec = argv[++i];
      const auto eq = spec.find('=');
      if (eq == std::string::npos) return usage();
      replies.emplace_back(spec.substr(0, eq), from_hex(spec.substr(eq + 1)));
    } else if (arg == "--account" && has_value) {
      std::vector<std::string> parts(1);
      for (const char c : std::string(argv[++i])) {
        if (c == ':') {
          parts.emplace_back();
        } else {
          parts.back().push_back(c);
        }
      }
      if (parts.size() != 5) return usage();
      accounts.push_back({parts[0], parts[1], parts[2], parts[3], parts[4]});
    } else if (arg == "--status-peer" && has_value) {
      const std::string spec = argv[++i];
      const auto colon = spec.find(':');
      if (colon == std::string::npos) return usage();
      try {
        status_players.emplace(std::stoll(spec.substr(0, colon)),
                               std::stoll(spec.substr(colon + 1)));
      } catch (const std::exception&) {
        return usage();
      }
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--playable") {
      playable = true;
    } else if (arg == "--game-script" && has_value) {
      game_script_file = argv[++i];
    } else if (arg == "--news" && has_value) {
      news_file = argv[++i];
    } else if (arg == "--report-log" && has_value) {
      report_log = argv[++i];
    } else if (arg == "--request-log" && has_value) {
      request_log = argv[++i];
    } else if (arg == "--refuse-reports" && has_value) {
      refusal = argv[++i];
    } else if (arg == "--release" && has_value) {
      const std::string seed = from_hex(argv[++i]);
      if (seed.size() != 32) return usage();
      release_seed.emplace();
      std::copy(seed.begin(), seed.end(), release_seed->begin());
    } else if (arg == "--release-version" && has_value) {
      release_version = argv[++i];
    } else if (arg == "--release-artifact" && has_value) {
      release_artifact = argv[++i];
    } else if (arg == "--release-script" && has_value) {
      release_script = argv[++i];
    } else if (arg == "--stall-object" && has_value) {
      stalled = argv[++i];
    } else if (arg == "--builds" && has_value) {
      const std::string seed = from_hex(argv[++i]);
      if (seed.size() != 32) return usage();
      builds_seed.emplace();
      std::copy(seed.begin(), seed.end(), builds_seed->begin());
    } else {
      return usage();
    }
  }
  if ((tls && ca_dir.empty()) ||
      ((stalled || status_players || playable || demo) && !builds_seed) ||
      (game_script_file && !playable))
    return usage();
  if (release_seed && release_artifact.empty()) return usage();
  std::optional<std::string> game_script;
  std::string release_bytes;
  if (demo) {
    playable = true;
    game_script = demo_game_script();
    if (!status_players) status_players.emplace(37, 200);
    if (!release_seed) {
      release_seed = builds_seed;
      release_version = "2.1.0";
      release_script = "installer";
      release_bytes = "#!/bin/sh\necho 'the demo installer installs nothing'\n";
    }
  }
  if (!release_artifact.empty()) release_bytes = read_file(release_artifact);
  if (game_script_file) game_script = read_file(*game_script_file);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const TestCa ca;
  if (tls) ca.write_to(ca_dir);
  TestService service(&ca);
  std::optional<StatusPeer> status_peer;
  std::optional<std::uint16_t> status_port;
  if (status_players) {
    status_peer.emplace();
    status_port = status_peer->port(status_peer->add_server(
        StatusReply::players(status_players->first, status_players->second)));
  }
  for (int i = 0; i < endpoints; ++i) {
    const std::size_t e = service.add_endpoint({tls, prefix});
    for (const auto& [method, bytes] : replies)
      service.script_connect(e, method, Reply::message(bytes));
    if (builds_seed && !script_sample_builds(service, e, *builds_seed, stalled, status_port,
                                             playable, game_script)) {
      std::cerr << "the sample build has no file " << *stalled << "\n";
      return 2;
    }
  }
  if (release_seed) {
    const TestSigner signer(*release_seed);
    ArtifactOptions options;
    if (release_script == "installer") options.kind = pb::ARTIFACT_KIND_INSTALLER;
    if (release_script == "wrong-size") options.size = release_bytes.size() + 1;
    if (release_script == "wrong-digest") options.digest = std::string(32, '\x11');
    ReleaseBuilder release = demo && release_artifact.empty()
                                 ? ReleaseBuilder(release_version, kDemoReleaseNotes)
                                 : ReleaseBuilder(release_version);
    release.artifact(release_bytes, options);
    for (int i = 0; i < endpoints; ++i) {
      const auto e = static_cast<std::size_t>(i);
      if (release_script == "none") {
        service.script_connect(e, "CheckUpdate", ReleaseBuilder::no_release_reply());
      } else if (release_script == "bad-signature") {
        service.script_connect(e, "CheckUpdate", release.badly_signed_reply());
      } else if (release_script == "later") {
        // The page's own check at start finds nothing; every later check finds the release.
        service.script(e, "POST", connect_path("CheckUpdate"),
                       {ReleaseBuilder::no_release_reply(), release.reply(signer)});
      } else if (release_script == "withdrawn") {
        ReleaseBuilder running("2.0.4");
        running.artifact(release_bytes, options);
        service.script(e, "POST", connect_path("CheckUpdate"),
                       {release.reply(signer), running.reply(signer)});
      } else if (release_script == "unstartable") {
        script_unstartable_release(service, e, release.reply(signer), signer);
      } else {
        service.script_connect(e, "CheckUpdate", release.reply(signer));
      }
    }
    release.put_objects(service);
  }
  // Every scripted account has a session-server profile naming a skin of one colour.
  PlayerProfiles profiles;
  for (int i = 0; i < endpoints; ++i) profiles.serve_on(service, static_cast<std::size_t>(i));
  for (const auto& account : accounts) {
    const std::string skin = PlayerProfiles::put_skin(service, 0, solid_skin_png(40, 120, 200));
    profiles.set(account.profile_id,
                 profile_with_skin(account.profile_id, account.profile_name, skin));
  }
  std::optional<AuthService> auth;
  if (!accounts.empty()) {
    std::vector<std::size_t> all;
    for (int i = 0; i < endpoints; ++i) all.push_back(static_cast<std::size_t>(i));
    auth.emplace(service, all);
    for (auto& account : accounts) auth->add_account(std::move(account));
  }
  std::vector<std::size_t> all_endpoints;
  for (int i = 0; i < endpoints; ++i) all_endpoints.push_back(static_cast<std::size_t>(i));
  ReportService reports(service, all_endpoints);
  if (refusal) {
    reports.answer_crash_reports(false, *refusal);
    reports.answer_launcher_logs(false, *refusal);
  } else {
    reports.answer_crash_reports(true, "Отчёт получен");
    reports.answer_launcher_logs(true, "Журнал получен");
  }
  if (news_file) {
    auto items = read_news_file(*news_file);
    if (!items) {
      std::cerr << items.error() << "\n";
      return 2;
    }
    reports.set_news(std::move(*items));
  } else if (demo) {
    reports.set_news(demo_news());
  }
  std::ofstream report_out;
  std::mutex report_out_mutex;
  if (report_log) {
    report_out.open(*report_log, std::ios::app);
    if (!report_out) {
      std::cerr << "cannot write " << *report_log << "\n";
      return 2;
    }
    reports.on_report([&](const std::string& line) {
      std::lock_guard lock(report_out_mutex);
      report_out << line << '\n';
      report_out.flush();
    });
  }
  // Shared with the calls under way: a request may still be heard as the service ends.
  struct RequestLog {
    std::mutex mutex;
    std::ofstream out;
  };
  auto requests_out = std::make_shared<RequestLog>();
  if (request_log) {
    requests_out->out.open(*request_log, std::ios::app);
    if (!requests_out->out) {
      std::cerr << "cannot write " << *request_log << "\n";
      return 2;
    }
    const AuthService* accounts_of = auth ? &*auth : nullptr;
    // The accounts are read under the log's lock, which the end takes to close the log before
    // they go.
    service.on_request(
        [requests_out, accounts_of, api = connect_path("")](const RecordedRequest& request) {
          if (!request.path.starts_with(api)) return;
          std::lock_guard lock(requests_out->mutex);
          if (!requests_out->out.is_open()) return;
          nlohmann::json user = nullptr;
          const auto authorization = request.header("Authorization");
          if (accounts_of != nullptr && authorization && authorization->starts_with("Bearer ")) {
            if (auto name = accounts_of->user_of_access_token(authorization->substr(7)))
              user = *name;
          }
          const nlohmann::json line = {{"method", request.path.substr(api.size())}, {"user", user}};
          requests_out->out << line.dump() << '\n' << std::flush;
        });
  }
  // The base URLs go out once every route is in place.
  for (int i = 0; i < endpoints; ++i)
    std::cout << service.base_url(static_cast<std::size_t>(i)) << '\n';
  std::cout.flush();

  // The demo's player count wanders, so that the launcher's counts visibly follow it.
  std::jthread players_walk;
  if (demo) {
    players_walk = std::jthread([&status_peer, online = status_players->first,
                                 max = status_players->second](std::stop_token stop) mutable {
      std::mutex mutex;
      std::condition_variable_any wake;
      std::uint32_t step = 0;
      for (;;) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, std::chrono::seconds(4), [] { return false; });
        if (stop.stop_requested()) return;
        step = step * 1'103'515'245U + 12'345U;
        online =
            std::clamp<std::int64_t>(online + static_cast<std::int64_t>(step >> 28) - 7, 0, max);
        status_peer->set_reply(0, StatusReply::players(online, max));
      }
    });
  }

  std::thread stdin_watch([] {
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    kill(getpid(), SIGTERM);
  });
  stdin_watch.detach();
  int received = 0;
  sigwait(&signals, &received);
  reports.on_report({});  // the file and its lock end before the service does
  service.on_request({});
  {
    std::lock_guard lock(requests_out->mutex);
    requests_out->out.close();
  }
  return 0;
}
