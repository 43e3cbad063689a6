#include "tessaron/core/reports/reports.hpp"

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/service/rpc.hpp"

// g++ 12 inlines Asio's frame allocator into these coroutines and then takes the frame's own
// operator delete for a mismatch (a false positive of -Wmismatched-new-delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";

// Sends the request through the fail-over with `rpc`; a reply that is not accepted is App with
// `refusal_code` and the service's message.
template <class Request, class Rpc>
asio::awaitable<Result<std::string>> send_report(CoreState& core, Request request, Rpc rpc,
                                                 std::string refusal_code) {
  const HttpTransport transport = core.transport();
  auto attempt = [transport, request, rpc](std::string base) {
    return rpc(transport, std::move(base), request, CancellationToken());
  };
  auto response = co_await core.endpoint_pool().with_failover(attempt);
  if (!response) co_return fail(std::move(response.error()));
  if (!response->accepted) {
    co_return fail(CoreError::app(std::move(refusal_code), std::move(response->message)));
  }
  co_return std::move(response->message);
}

}  // namespace

asio::awaitable<Result<std::string>> send_crash_report(CoreState& core, CrashReportArgs args,
                                                       std::string log) {
  ReportContext context = CoreState::report_context();
  proto::ReportCrashRequest request;
  request.report = proto::CrashReport{
      .build = std::move(args.build),
      .build_version = std::move(args.build_version),
      .loader = std::move(args.loader),
      .exit_code = args.exit_code,
      .log = std::move(log),
      .attributes = std::move(context.attributes),
      .created_at_unix_nanos = context.created_at_unix_nanos,
  };
  // Named before the co_await: g++ 12 destroys temporaries inside it twice.
  auto sending = send_report(core, std::move(request), &rpc_report_crash, std::string("crash"));
  co_return co_await std::move(sending);
}

asio::awaitable<ReportOutcome> report_crash(CoreState& core, LockedGameLog& game_log,
                                            CrashReportArgs args) {
  std::string tail;
  {
    std::lock_guard lock(game_log.mutex);
    const GameLog& log = game_log.log;
    // The first game of the run is session 1, so an idle log would match session 0 and send
    // a report about no game at all.
    if (log.status().state == GameStatus::State::Idle) {
      co_return std::unexpected(ReportRefusal{std::string(kNoGameYet)});
    }
    if (log.session() != args.session) {
      co_return std::unexpected(ReportRefusal{std::string(kGameLogReplaced)});
    }
    tail = log.tail_text(kReportTailBytes);
  }
  auto sending = send_crash_report(core, std::move(args), std::move(tail));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::move(*sent);
}

asio::awaitable<ReportOutcome> send_launcher_log(CoreState& core, std::filesystem::path log_dir) {
  const std::filesystem::path file = log_dir / "launcher.log";
  auto tail = log::read_log_tail(file, kReportTailBytes);
  if (!tail) {
    log::warn(kCommandsTarget, "журнал лаунчера не прочитался",
              log::display("error", core_error_from_io(tail.error()).text()),
              log::path("path", file));
    co_return std::unexpected(ReportRefusal{"Журнал лаунчера не прочитался"});
  }

  ReportContext context = CoreState::report_context();
  proto::ReportLauncherLogRequest request;
  request.report = proto::LauncherLogReport{
      .log = std::move(*tail),
      .attributes = std::move(context.attributes),
      .created_at_unix_nanos = context.created_at_unix_nanos,
  };
  auto sending =
      send_report(core, std::move(request), &rpc_report_launcher_log, std::string("launcher-log"));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::move(*sent);
}

}  // namespace tessaron::core
