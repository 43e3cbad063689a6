// A TPM 2.0 simulator (swtpm) of a test's own: started on two free loopback ports (the server's
// and the next one, for its control channel) with its state in a fresh temporary folder,
// already started up, and stopped with the object. `tcti()` is the TSS configuration for it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tessaron/testing/temp_dir.hpp"

extern char** environ;

namespace tessaron::testing {

class SwTpm {
 public:
  SwTpm() = default;
  SwTpm(const SwTpm&) = delete;
  SwTpm& operator=(const SwTpm&) = delete;
  ~SwTpm() { stop(); }

  // Starts the simulator; an error text when it cannot (swtpm missing, no port, no answer).
  std::optional<std::string> start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      // The TSS reaches the control channel at the server's port + 1.
      const auto server = free_port();
      if (!server || *server == 65535 || !port_is_free(*server + 1)) continue;
      if (auto error = spawn(*server, *server + 1)) return error;
      if (wait_until_listening(*server)) {
        port_ = *server;
        return std::nullopt;
      }
      stop();  // the port was taken meanwhile, or it did not come up: try other ports
    }
    return "swtpm did not start (is it installed? scripts/bootstrap installs it)";
  }

  // Ends the simulator; a TCTI for it then reaches nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string tcti() const { return "swtpm:host=127.0.0.1,port=" + std::to_string(port_); }

 private:
  // A port that was free a moment ago (the kernel's pick for port 0, or the one asked for).
  static std::optional<std::uint16_t> free_port(std::uint16_t wanted = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(wanted);
    socklen_t size = sizeof address;
    std::optional<std::uint16_t> port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
  }

  static bool port_is_free(int port) {
    return free_port(static_cast<std::uint16_t>(port)).has_value();
  }

  std::optional<std::string> spawn(int server, int control) {
    const std::string server_arg =
        "type=tcp,port=" + std::to_string(server) + ",bindaddr=127.0.0.1";
    const std::string control_arg =
        "type=tcp,port=" + std::to_string(control) + ",bindaddr=127.0.0.1";
    const std::string state_arg = "dir=" + state_.path().string();
    std::vector<std::string> args = {"swtpm",
                                     "socket",
                                     "--tpm2",
                                     "--server",
                                     server_arg,
                                     "--ctrl",
                                     control_arg,
                                     "--tpmstate",
                                     state_arg,
                                     "--flags",
                                     "not-need-init,startup-clear"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "swtpm", nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return "swtpm not found: scripts/bootstrap installs it";
    }
    return std::nullopt;
  }

  // A readiness gate, not a delay: polls until the port accepts a connection or the process
  // has ended, for at most 10 s.
  bool wait_until_listening(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (connects(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static bool connects(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  TempDir state_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tessaron::testing
