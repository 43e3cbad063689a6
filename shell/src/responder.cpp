/*
 * Gives a command request one answer: each Responder points at a shared State whose atomic done
 * flag lets only the first of resolve, resolve_json or reject reach the sink, and drops any later
 * call. If State is destroyed before any answer, its destructor rejects instead. parse_channel_id
 * reads the number out of a channel marker text.
 */
#include <atomic>
#include <charconv>

#include "tessaron/shell/app_handle.hpp"

namespace tessaron::shell {

struct Responder::State {
  State(Sink s, TextSink t) : sink(std::move(s)), text_sink(std::move(t)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // A request that nobody answered must not leave the page's promise pending forever.
  ~State() {
    if (!done.exchange(true)) sink(false, Json("command ended without an answer"));
  }
  void answer(bool ok, Json value) {
    if (!done.exchange(true)) sink(ok, std::move(value));
  }
  void answer_text(std::string text) {
    // The flag is set before parsing, so a malformed text still uses up the single answer.
    if (done.exchange(true)) return;
    if (text_sink) return text_sink(std::move(text));
    // Parsing with exceptions off makes bad JSON a discarded value, which becomes a rejection.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return sink(false, Json("malformed answer"));
    sink(true, std::move(value));
  }
  Sink sink;
  TextSink text_sink;
  std::atomic<bool> done{false};
};

Responder::Responder(Sink sink, TextSink text_sink)
    : state_(std::make_shared<State>(std::move(sink), std::move(text_sink))) {}

void Responder::resolve(Json value) const {
  state_->answer(true, std::move(value));
}
void Responder::resolve_json(std::string json_text) const {
  state_->answer_text(std::move(json_text));
}
void Responder::reject(Json value) const {
  state_->answer(false, std::move(value));
}
bool Responder::answered() const {
  return state_->done.load();
}

std::optional<std::uint64_t> parse_channel_id(std::string_view text) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = text.substr(kPrefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t id = 0;
  // Overflow gives result_out_of_range: "__CHANNEL__:42" yields 42, but twenty nines yield
  // nullopt.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

}  // namespace tessaron::shell
