#include "tessaron/platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace tessaron::platform {
namespace {

// Through syscall(): the C library's header of these two lacks C linkage for C++ callers.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int send_signal_by_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace

struct ChildProcess::State {
  std::mutex mutex;
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd stdin_fd;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
  bool killed = false;
  // The end as first seen while the child was left a zombie.
  std::optional<ChildExit> seen;
  std::optional<ChildExit> collected;

  // The end once the child has ended; none while it runs. With `keep` the child is left a
  // zombie (the end is only seen); without, it is collected.
  std::optional<ChildExit> try_end(bool keep) {
    std::lock_guard lock(mutex);
    if (collected) return collected;
    if (keep && seen) return seen;
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info,
                 WEXITED | WNOHANG | (keep ? WNOWAIT : 0)) != 0) {
      if (errno == EINTR || errno == EAGAIN) return std::nullopt;
      collected = ChildExit{ChildExit::Kind::WaitFailed, 0, killed};
      return collected;
    }
    if (info.si_pid == 0) return std::nullopt;
    ChildExit end{info.si_code == CLD_EXITED ? ChildExit::Kind::Exited : ChildExit::Kind::Signalled,
                  info.si_status, killed};
    // An end already seen is answered as it was seen.
    if (seen) end = *seen;
    (keep ? seen : collected) = end;
    return end;
  }

  // Blocks until the child has ended.
  ChildExit wait_blocking(bool keep = false) {
    for (;;) {
      if (auto done = try_end(keep)) return *done;
      pollfd p{pidfd.get(), POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
        std::lock_guard lock(mutex);
        collected = ChildExit{ChildExit::Kind::WaitFailed, 0, killed};
        return *collected;
      }
    }
  }
};

int ChildExit::code() const {
  switch (kind) {
    case Kind::Exited:
      return value;
    case Kind::Signalled:
      return killed && value == SIGKILL ? 1 : 128 + value;
    case Kind::WaitFailed:
      break;
  }
  return -1;
}

namespace {

// A pipe whose two ends are close-on-exec and above the standard descriptors, so that the
// child's dup2 onto 0, 1 or 2 always makes a new descriptor.
std::expected<std::pair<UniqueFd, UniqueFd>, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    end = UniqueFd(moved);
  }
  return std::pair{std::move(ends[0]), std::move(ends[1])};
}

// Releases the spawn's attribute objects on every path out of start().
struct SpawnObjects {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnObjects() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnObjects() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnObjects(const SpawnObjects&) = delete;
  SpawnObjects& operator=(const SpawnObjects&) = delete;
};

int route_output(posix_spawn_file_actions_t* actions, ChildOutput mode, int target,
                 const UniqueFd& write_end) {
  switch (mode) {
    case ChildOutput::Pipe:
      return posix_spawn_file_actions_adddup2(actions, write_end.get(), target);
    case ChildOutput::Null:
      return posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
    case ChildOutput::Inherit:
      break;
  }
  return 0;
}

}  // namespace

std::expected<ChildProcess, std::error_code> ChildProcess::start(const ChildSpec& spec) {
  const auto fail = [](int error) {
    return std::unexpected(std::error_code(error, std::system_category()));
  };
  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
  if (spec.stdin_mode == ChildInput::Pipe) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    std::tie(in_read, in_write) = std::move(*p);
  }
  if (spec.stdout_mode == ChildOutput::Pipe) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    std::tie(out_read, out_write) = std::move(*p);
  }
  if (spec.stderr_mode == ChildOutput::Pipe) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    std::tie(err_read, err_write) = std::move(*p);
  }

  SpawnObjects objects;
  int rc = spec.stdin_mode == ChildInput::Pipe
               ? posix_spawn_file_actions_adddup2(&objects.actions, in_read.get(), 0)
               : posix_spawn_file_actions_addopen(&objects.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = route_output(&objects.actions, spec.stdout_mode, 1, out_write);
  if (rc == 0) rc = route_output(&objects.actions, spec.stderr_mode, 2, err_write);
  if (rc == 0 && spec.cwd) {
    rc = posix_spawn_file_actions_addchdir_np(&objects.actions, spec.cwd->c_str());
  }
  // Whatever another thread opened without close-on-exec never reaches the child either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&objects.actions, 3);
  if (rc != 0) return fail(rc);

  // Its own process group, so that a kill reaches whatever the child starts in turn; signal
  // dispositions the launcher ignores (SIGPIPE) and its blocked signals are not passed on.
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setpgroup(&objects.attr, 0);
  posix_spawnattr_setsigdefault(&objects.attr, &defaults);
  posix_spawnattr_setsigmask(&objects.attr, &empty);
  posix_spawnattr_setflags(&objects.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = spec.argv;
  if (args.empty()) args.push_back(spec.program.string());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  char** env = environ;
  if (spec.env) {
    env_copy = *spec.env;
    envp.reserve(env_copy.size() + 1);
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  rc = spec.search_path ? posix_spawnp(&pid, spec.program.c_str(), &objects.actions, &objects.attr,
                                       argv.data(), env)
                        : posix_spawn(&pid, spec.program.c_str(), &objects.actions, &objects.attr,
                                      argv.data(), env);
  if (rc != 0) return fail(rc);

  auto state = std::make_shared<State>();
  state->pid = pid;
  const int pidfd = open_pidfd(pid);
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(error);
  }
  state->pidfd = UniqueFd(pidfd);
  state->stdin_fd = std::move(in_write);
  state->stdout_fd = std::move(out_read);
  state->stderr_fd = std::move(err_read);
  // The child's ends close here, so the parent sees the end of a stream once the child and
  // everything it started have closed theirs.
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->collected) return;
  }
  // No zombie stays behind; the thread ends with the child.
  std::thread([state = state_] { state->wait_blocking(); }).detach();
}

pid_t ChildProcess::pid() const {
  return state_->pid;
}

UniqueFd ChildProcess::take_stdin() {
  return std::move(state_->stdin_fd);
}
UniqueFd ChildProcess::take_stdout() {
  return std::move(state_->stdout_fd);
}
UniqueFd ChildProcess::take_stderr() {
  return std::move(state_->stderr_fd);
}

std::error_code ChildProcess::kill_group() {
  std::lock_guard lock(state_->mutex);
  if (state_->collected) return {};
  // Until the end is collected the child (a zombie at worst) keeps its id and its group's.
  state_->killed = true;
  if (::killpg(state_->pid, SIGKILL) == 0) return {};
  if (send_signal_by_pidfd(state_->pidfd.get(), SIGKILL) == 0 || errno == ESRCH) {
    return {};
  }
  return std::error_code(errno, std::system_category());
}

namespace {

// The state, not the process object, is what the wait needs: the object may move meanwhile.
boost::asio::awaitable<ChildExit> wait_on_executor(std::shared_ptr<ChildProcess::State> state,
                                                   bool keep) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const int watched = ::fcntl(state->pidfd.get(), F_DUPFD_CLOEXEC, 3);
  if (watched < 0) co_return state->wait_blocking(keep);
  boost::asio::posix::stream_descriptor descriptor(executor, watched);
  for (;;) {
    if (auto done = state->try_end(keep)) co_return *done;
    boost::system::error_code ec;
    co_await descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                   boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec && ec != boost::asio::error::interrupted) {
      std::lock_guard lock(state->mutex);
      if (!state->collected)
        state->collected = ChildExit{ChildExit::Kind::WaitFailed, 0, state->killed};
      co_return *state->collected;
    }
  }
}

}  // namespace

boost::asio::awaitable<ChildExit> ChildProcess::async_wait() {
  return wait_on_executor(state_, false);
}

boost::asio::awaitable<ChildExit> ChildProcess::async_wait_uncollected() {
  return wait_on_executor(state_, true);
}

ChildExit ChildProcess::wait() {
  return state_->wait_blocking();
}

}  // namespace tessaron::platform
