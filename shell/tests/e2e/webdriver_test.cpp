// WebKitWebDriver drives a program on the real shell started with --automation: it opens a
// session on our window, runs script in our page (a command round trip included) and ends the
// session, which closes the window.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tessaron/testing/private_session.hpp"

extern char** environ;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The IPv4 port the process listens on, if any: its sockets' inodes looked up among the
// listening rows (state 0A) of its /proc/<pid>/net/tcp.
std::optional<int> listening_port(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[") && target.ends_with(']')) {
      // "socket:[12345]" without its 8-character prefix and closing bracket leaves the inode
      // "12345".
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  std::ifstream table(proc + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream row(line);
    // The row's first ten columns in order; local holds a hex address and port, such as
    // "0100007F:1F90".
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    const auto colon = local.find(':');
    // The file lists every socket of the process's network namespace, so the inode match is what
    // picks out the driver's own.
    if (state == "0A" && inodes.contains(inode) && colon != std::string::npos) {
      // The port after the colon is hex: "1F90" is 8080.
      return std::stoi(local.substr(colon + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

struct HttpReply {
  long status = 0;
  Json body;
};

// Answers status 0 and a null body when curl fails; a reply that is not JSON gets a discarded
// body.
HttpReply request(const std::string& method, const std::string& url, const Json* body = nullptr) {
  CURL* curl = curl_easy_init();
  std::string received;
  const std::string sent = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) -> size_t {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  HttpReply reply;
  // The status is read only after a completed transfer, so any HTTP answer, even 404, comes back
  // with its code.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = Json::parse(received, nullptr, false);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

class WebDriver : public ::testing::Test {
 protected:
  // Starts the driver and polls every 50 ms, for up to 30 s, until its port is known and /status
  // answers 200, or until the driver exits.
  void SetUp() override {
    if (tessaron::testing::no_display_outside_private_session()) {
      GTEST_SKIP() << tessaron::testing::kNeedsDisplay;
    }
    // Port 0: the driver binds a port the system picks, read back from its own socket, so no
    // other program can take the port between its choice and the driver's bind.
    char* argv[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>("--port=0"), nullptr};
    ASSERT_EQ(posix_spawnp(&driver, "WebKitWebDriver", nullptr, nullptr, argv, environ), 0);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      if (base.empty()) {
        if (const auto port = listening_port(driver)) {
          base = "http://127.0.0.1:" + std::to_string(*port);
        }
      }
      if (!base.empty() && request("GET", base + "/status").status == 200) break;
      // The driver is reaped here, so zeroing driver keeps TearDown from signalling or waiting on
      // a pid that is gone.
      if (::waitpid(driver, nullptr, WNOHANG) == driver) {
        driver = 0;
        FAIL() << "the driver ended";
      }
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the driver did not start";
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override {
    if (driver > 0) {
      ::kill(driver, SIGTERM);
      ::waitpid(driver, nullptr, 0);
    }
  }
  // Zero while no driver runs; base stays empty until the driver's port is found.
  pid_t driver = 0;
  std::string base;
};

TEST_F(WebDriver, DrivesOurPageInOurShell) {
  // The browser options tell the driver which program to launch and to pass it --automation.
  const Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", TESSARON_SHELL_DEMO}, {"args", Json::array({"--automation"})}}}}}}}};
  HttpReply session = request("POST", base + "/session", &capabilities);
  ASSERT_EQ(session.status, 200) << session.body.dump();
  // Every later command of the session goes under /session/<id>.
  const std::string id = session.body["value"]["sessionId"];
  const std::string at = base + "/session/" + id;

  EXPECT_EQ(request("GET", at + "/url").body["value"], "tessaron://app/index.html");
  EXPECT_EQ(request("GET", at + "/title").body["value"], "Shell demo");

  // The async script's last argument is its completion callback; a rejection is wrapped in an
  // object so it shows up as a wrong value rather than as a script that never finishes.
  const Json script = {
      {"script",
       "const done = arguments[arguments.length - 1];"
       "window.__TESSARON__.invoke('echo', { a: 1 }).then(done, (e) => done({ rejected: e }));"},
      {"args", Json::array()}};
  HttpReply echo = request("POST", at + "/execute/async", &script);
  EXPECT_EQ(echo.status, 200) << echo.body.dump();
  EXPECT_EQ(echo.body["value"], (Json{{"a", 1}}));

  // Ending the session is what closes the shell's window.
  HttpReply ended = request("DELETE", at);
  EXPECT_EQ(ended.status, 200) << ended.body.dump();
}

}  // namespace
