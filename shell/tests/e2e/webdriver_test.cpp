// WebKitWebDriver drives a program on the real shell started with --automation: it opens a
// session on our window, runs script in our page (a command round trip included) and ends the
// session, which closes the window.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

struct HttpReply {
  long status = 0;
  Json body;
};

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
  void SetUp() override {
    const std::string port = "--port=" + std::to_string(free_port());
    char* argv[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port.c_str()), nullptr};
    ASSERT_EQ(posix_spawnp(&driver, "WebKitWebDriver", nullptr, nullptr, argv, environ), 0);
    base = "http://127.0.0.1:" + port.substr(7);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (request("GET", base + "/status").status != 200) {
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
  pid_t driver = 0;
  std::string base;
};

TEST_F(WebDriver, DrivesOurPageInOurShell) {
  const Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", TESSARON_SHELL_DEMO}, {"args", Json::array({"--automation"})}}}}}}}};
  HttpReply session = request("POST", base + "/session", &capabilities);
  ASSERT_EQ(session.status, 200) << session.body.dump();
  const std::string id = session.body["value"]["sessionId"];
  const std::string at = base + "/session/" + id;

  EXPECT_EQ(request("GET", at + "/url").body["value"], "tessaron://app/index.html");
  EXPECT_EQ(request("GET", at + "/title").body["value"], "Shell demo");

  const Json script = {
      {"script",
       "const done = arguments[arguments.length - 1];"
       "window.__TESSARON__.invoke('echo', { a: 1 }).then(done, (e) => done({ rejected: e }));"},
      {"args", Json::array()}};
  HttpReply echo = request("POST", at + "/execute/async", &script);
  EXPECT_EQ(echo.status, 200) << echo.body.dump();
  EXPECT_EQ(echo.body["value"], (Json{{"a", 1}}));

  HttpReply ended = request("DELETE", at);
  EXPECT_EQ(ended.status, 200) << ended.body.dump();
}

}  // namespace
