// The endpoints the launcher uses during a run and the base URL that answered last. Every
// operation that calls the service runs through with_failover: the current endpoint first,
// then the others in their configured order, moving on only when one cannot be reached.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tessaron/core/config/endpoint_config.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/service/transport.hpp"

namespace tessaron::core {

class EndpointPool {
 public:
  EndpointPool(std::vector<EndpointConfig> endpoints, HttpTransport transport);
  EndpointPool(const EndpointPool&) = delete;
  EndpointPool& operator=(const EndpointPool&) = delete;

  [[nodiscard]] std::optional<std::string> current_base_url() const;
  // Makes `url` current; callers store only a base URL of the list (the fail-over, the probe).
  void set_current_base_url(std::string url);
  // The id of the first endpoint whose base URL equals `url` exactly.
  [[nodiscard]] std::optional<std::string> endpoint_id_for_base_url(std::string_view url) const;

  [[nodiscard]] const std::vector<EndpointConfig>& endpoints() const { return endpoints_; }
  [[nodiscard]] const HttpTransport& transport() const { return transport_; }

  // The current base URL (when set), then every listed base URL not already among them.
  [[nodiscard]] std::vector<std::string> failover_candidates() const;

  // Runs `attempt(base_url)` (an awaitable CallOutcome<T>) on the candidates in order.
  // Success stores the candidate as current and answers the value; Unreachable goes on to the
  // next; App, Transport and Cancelled stop at once. No candidates: NoEndpoint; all
  // unreachable: Transport with the last text. The pool must outlive the returned awaitable.
  template <class Attempt>
  auto with_failover(Attempt attempt) -> boost::asio::awaitable<
      Result<typename std::invoke_result_t<Attempt&, std::string>::value_type::value_type>> {
    const std::vector<std::string> candidates = failover_candidates();
    if (candidates.empty()) co_return fail(CoreError::no_endpoint());
    std::string last_text;
    for (const std::string& base : candidates) {
      auto outcome = co_await attempt(base);
      if (outcome) {
        set_current_base_url(base);
        co_return std::move(*outcome);
      }
      if (outcome.error().kind() != CallError::Kind::Unreachable) {
        co_return fail(core_error_from_call(std::move(outcome.error())));
      }
      last_text = outcome.error().text();
    }
    co_return fail(CoreError::transport(std::move(last_text)));
  }

 private:
  std::vector<EndpointConfig> endpoints_;
  HttpTransport transport_;
  std::atomic<std::shared_ptr<const std::string>> current_;
};

}  // namespace tessaron::core
