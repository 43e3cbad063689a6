// Child processes: a program started with an argument vector, an environment and a working
// folder, in a process group of its own, with piped standard streams, whose end is awaited on
// an Asio executor without blocking a thread.
//
// The child inherits no descriptor of the launcher: every descriptor the launcher opens is
// close-on-exec, and the spawn also closes everything above 2 in the child. Its standard input
// is /dev/null unless the caller asks for a pipe.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tessaron/platform/beneath.hpp"

namespace tessaron::platform {

enum class ChildInput : std::uint8_t { Null, Pipe };
enum class ChildOutput : std::uint8_t { Pipe, Null, Inherit };

struct ChildSpec {
  // The program's path; with `search_path` a name without "/" is looked up in PATH.
  std::filesystem::path program;
  // The argument vector, argv[0] first; empty: the program's path alone.
  std::vector<std::string> argv;
  // "NAME=value" entries; none: the launcher's own environment.
  std::optional<std::vector<std::string>> env;
  // The working folder; none: the launcher's.
  std::optional<std::filesystem::path> cwd;
  ChildInput stdin_mode = ChildInput::Null;
  ChildOutput stdout_mode = ChildOutput::Pipe;
  ChildOutput stderr_mode = ChildOutput::Pipe;
  bool search_path = false;
};

// How a child ended.
struct ChildExit {
  enum class Kind : std::uint8_t { Exited, Signalled, WaitFailed };
  Kind kind = Kind::WaitFailed;
  // The exit status (Exited) or the signal number (Signalled).
  int value = 0;
  // Whether kill_group had been sent before the end was collected.
  bool killed = false;

  // The exit code as the launcher reports it: the exit status; 1 for a child ended by our own
  // kill; 128 + the signal number for any other signal; -1 when the wait failed.
  [[nodiscard]] int code() const;
};

class ChildProcess {
 public:
  // Starts the program; the error is the system's reason (ENOENT, EACCES, …).
  static std::expected<ChildProcess, std::error_code> start(const ChildSpec& spec);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child whose end was never collected (also one whose async_wait was abandoned) is reaped
  // by a thread of its own; it is not killed.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const;

  // The parent's ends of the pipes (invalid when that stream is not piped, or taken already).
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // SIGKILL to the child's whole process group. Safe from any thread; once the end has been
  // collected it does nothing (the group's id may belong to somebody else by then).
  std::error_code kill_group();

  // Waits for the end on the calling coroutine's executor and collects it. Once only.
  boost::asio::awaitable<ChildExit> async_wait();
  // The same, blocking the calling thread. After async_wait_uncollected it collects the end
  // that one saw and answers it unchanged (a kill_group sent meanwhile does not make it
  // "killed").
  ChildExit wait();

  // Waits for the end on the calling coroutine's executor without collecting it: the child
  // stays a zombie, so its id and its group's stay reserved and kill_group still reaches
  // whatever the child left running. Once only, instead of async_wait; wait() collects.
  boost::asio::awaitable<ChildExit> async_wait_uncollected();

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tessaron::platform
