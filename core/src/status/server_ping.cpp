/*
 * Asks a server over TCP for its player counts and reduces the JSON reply to the online and max
 * numbers. ping_server_players splits the address text into host and port, then races
 * server_list_ping against a deadline timer. The ping takes a literal address or resolves the
 * host, connects to the first address that accepts, writes status_request_bytes, reads three
 * varints, reads the status text, and hands the text to parse_status_players. PlayersReader walks
 * that text as parser events without building a tree. Each failure becomes an error string; the
 * caller's result keeps only a successful count.
 */
#include "tessaron/core/status/server_ping.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/status/lookup_pool.hpp"

namespace tessaron::core::status {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The value of a valid port text: ASCII digits, optionally after one '+', at most 65535.
std::optional<std::uint16_t> port_value(std::string_view text) {
  // A lone "+" leaves nothing and is refused by the next check; "+25565" gives 25565.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so a long run of digits stops before the 32-bit value can
    // overflow; "65536" fails at its last digit.
    if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Follows the parser's events and keeps only players.online and players.max of a top-level
// object, so that no tree of the (possibly large or deeply nested) document is built. A member
// given twice counts with its last value, as in a parsed object.
class PlayersReader final : public nlohmann::json::json_sax_t {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  // Every scalar goes through value(), so depth-keyed state sees it; only an integer carries a
  // number.
  bool null() override { return value(false, std::nullopt); }
  bool boolean(bool) override { return value(false, std::nullopt); }
  bool number_integer(number_integer_t v) override { return value(false, v); }
  bool number_unsigned(number_unsigned_t v) override {
    // An unsigned value above the i64 maximum counts as present but not an integer, so result()
    // reports "not a 64-bit integer".
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return value(false, std::nullopt);
    }
    return value(false, static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return value(false, std::nullopt); }
  bool string(string_t&) override { return value(false, std::nullopt); }
  bool binary(binary_t&) override { return value(false, std::nullopt); }
  // value(true) records whether this object is the top one or the players member. The players flag
  // is set before depth rises, so that object's members are met at depth 2.
  bool start_object(std::size_t) override {
    value(true, std::nullopt);
    if (depth_ == 1 && top_object_ && key_is_players_) inside_players_ = true;
    ++depth_;
    return true;
  }
  bool end_object() override { return close(); }
  // An array is a non-object value: "players": [] leaves players_object_ false.
  bool start_array(std::size_t) override {
    value(false, std::nullopt);
    ++depth_;
    return true;
  }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    // Updated on every top-level key, so a key after "players" clears the flag.
    if (depth_ == 1) key_is_players_ = key == "players";
    if (depth_ == 2 && inside_players_) {
      member_ = key == "online" ? Member::Online : key == "max" ? Member::Max : Member::Other;
    }
    return true;
  }
  // Returning false stops the parse; sax_parse then returns false and parse_status_players answers
  // this text.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
    error_ = e.what();
    return false;
  }

  // Checks run in order. {"players":{"max":20}} gives "missing", and {"players":{"online":1.5}}
  // gives "not a 64-bit integer". A missing or non-integer max becomes 0.
  std::expected<ServerPlayers, std::string> result() const {
    if (!top_object_) return std::unexpected(std::string("the status is not a JSON object"));
    if (!players_object_) return std::unexpected(std::string("the status has no players object"));
    if (!online_) return std::unexpected(std::string("players.online is missing"));
    if (!*online_) return std::unexpected(std::string("players.online is not a 64-bit integer"));
    return ServerPlayers{**online_, max_ && *max_ ? **max_ : 0};
  }
  const std::string& error() const { return error_; }

 private:
  enum class Member : std::uint8_t { Other, Online, Max };

  // A value starts at the current depth; `integer` is set for an integer in the i64 range.
  bool value(bool is_object, std::optional<std::int64_t> integer) {
    if (depth_ == 0) {
      top_object_ = is_object;
    } else if (depth_ == 1 && top_object_ && key_is_players_) {
      players_object_ = is_object;
      online_.reset();
      max_.reset();
    } else if (depth_ == 2 && inside_players_) {
      if (member_ == Member::Online) online_ = integer;
      if (member_ == Member::Max) max_ = integer;
    }
    return true;
  }
  // Reaching depth 1 here means a container at depth 2 has just closed, which may be the players
  // object.
  bool close() {
    --depth_;
    if (depth_ == 1) inside_players_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_object_ = false;
  bool key_is_players_ = false;
  bool players_object_ = false;
  bool inside_players_ = false;
  Member member_ = Member::Other;
  // Outer: the member was there; inner: it was an integer in range.
  std::optional<std::optional<std::int64_t>> online_;
  std::optional<std::optional<std::int64_t>> max_;
  std::string error_;
};

template <class T>
using Outcome = std::expected<T, std::string>;

// eof means the stream ended before all the expected bytes arrived.
std::string socket_error_text(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return "the server closed the connection early";
  return ec.message();
}

// The connection to the first of the addresses that accepts one, in order.
asio::awaitable<Outcome<tcp::socket>> connect_first(const SocketAddresses& addresses) {
  if (addresses.empty()) co_return std::unexpected(std::string("could not resolve to any address"));
  tcp::socket socket(co_await asio::this_coro::executor);
  std::string last_error;
  for (const tcp::endpoint& address : addresses) {
    boost::system::error_code ignored;
    // A socket left open by a failed attempt is closed before the next try.
    if (socket.is_open()) socket.close(ignored);
    auto [ec] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return std::move(socket);
    last_error = ec.message();
    // A cancelled connect stops the loop instead of trying the next address, as when the deadline
    // wins the race in ping_server_players.
    if (ec == asio::error::operation_aborted) break;
  }
  co_return std::unexpected(std::move(last_error));
}

asio::awaitable<Outcome<ServerPlayers>> exchange(std::string host, std::uint16_t port,
                                                 const LookupPool& lookups) {
  SocketAddresses addresses;
  boost::system::error_code not_literal;
  // A host that parses as an IP literal skips the lookup pool.
  const asio::ip::address literal = asio::ip::make_address(host, not_literal);
  if (!not_literal) {
    addresses.emplace_back(literal, port);
  } else {
    auto found = co_await lookups.resolve(host, port);
    if (!found) co_return std::unexpected(std::move(found.error()));
    addresses = std::move(*found);
  }
  auto connected = co_await connect_first(addresses);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  tcp::socket socket = std::move(*connected);

  const std::vector<std::uint8_t> request = status_request_bytes(host, port);
  auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(request),
                                                        asio::as_tuple(asio::use_awaitable));
  if (write_ec) co_return std::unexpected(socket_error_text(write_ec));

  // Packet length and packet id are read and ignored; the text length alone counts.
  for (int skipped = 0; skipped < 2; ++skipped) {
    auto field = co_await read_varint(socket);
    if (!field) co_return std::unexpected(std::move(field.error()));
  }
  auto length = co_await read_varint(socket);
  if (!length) co_return std::unexpected(std::move(length.error()));
  // Checked before the string is sized, so an announced length can never make a large allocation.
  if (*length > kMaxStatusTextBytes) {
    co_return std::unexpected("a status text of " + std::to_string(*length) +
                              " bytes is over the limit of " + std::to_string(kMaxStatusTextBytes));
  }
  // The string is sized exactly; async_read either fills all of it or reports an error.
  std::string text(*length, '\0');
  auto [read_ec, read] =
      co_await asio::async_read(socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  if (read_ec) co_return std::unexpected(socket_error_text(read_ec));
  co_return parse_status_players(text);
}

}  // namespace

// The last colon splits host from port only when the text after it is a valid port. "a.b:25565"
// gives ("a.b", 25565), while "a.b:x" gives ("a.b:x", kDefaultServerPort).
std::pair<std::string, std::uint16_t> split_host_port(std::string_view address) {
  const std::string_view trimmed = utf8::trim(address);
  const std::size_t colon = trimmed.rfind(':');
  if (colon != std::string_view::npos) {
    if (const auto port = port_value(trimmed.substr(colon + 1))) {
      return {std::string(trimmed.substr(0, colon)), *port};
    }
  }
  return {std::string(trimmed), kDefaultServerPort};
}

// Seven bits per byte, low bits first, with the high bit set while more bytes follow. 300 becomes
// 0xAC 0x02, and 0 still writes the single byte 0x00.
void write_varint(std::vector<std::uint8_t>& buffer, std::uint32_t value) {
  do {
    auto byte = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
    if (value != 0) byte |= 0x80;
    buffer.push_back(byte);
  } while (value != 0);
}

void write_varint_string(std::vector<std::uint8_t>& buffer, std::string_view text) {
  write_varint(buffer, static_cast<std::uint32_t>(text.size()));
  buffer.insert(buffer.end(), text.begin(), text.end());
}

std::expected<std::optional<std::uint32_t>, std::string> VarintReader::feed(std::uint8_t byte) {
  // In 32 bits: the fifth byte's upper payload bits fall off.
  value_ |= static_cast<std::uint32_t>(byte & 0x7F) << shift_;
  // The bytes 0xAC then 0x02 give 44 and then 44 | (2 << 7) = 300.
  if ((byte & 0x80) == 0) return value_;
  shift_ += 7;
  // Shifts run 0, 7, 14, 21 and 28, so a fifth byte that still has its high bit set is refused.
  if (shift_ > 31) return std::unexpected(std::string("varint too long"));
  return std::nullopt;
}

// The body holds packet id 0, the protocol version, the host, the port in big-endian order and the
// next state 1, and it is prefixed with its length. A second packet follows: 0x01 0x00, which is
// length 1 and id 0.
std::vector<std::uint8_t> status_request_bytes(std::string_view host, std::uint16_t port) {
  std::vector<std::uint8_t> body;
  write_varint(body, 0);
  write_varint(body, kStatusProtocolVersion);
  write_varint_string(body, host);
  body.push_back(static_cast<std::uint8_t>(port >> 8));
  body.push_back(static_cast<std::uint8_t>(port & 0xFF));
  write_varint(body, 1);
  std::vector<std::uint8_t> out;
  // Seven covers a length varint of up to five bytes plus the two bytes of the second packet.
  out.reserve(body.size() + 7);
  write_varint(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0x01);
  out.push_back(0x00);
  return out;
}

std::expected<ServerPlayers, std::string> parse_status_players(std::string_view text) {
  PlayersReader reader;
  bool parsed = false;
  try {
    // Strict mode refuses anything after the single JSON value; comments are not accepted.
    parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!parsed) return std::unexpected(reader.error());
  return reader.result();
}

// Reads one byte at a time, so nothing after the varint is taken from the socket before the status
// text is read.
asio::awaitable<std::expected<std::uint32_t, std::string>> read_varint(tcp::socket& connection) {
  VarintReader reader;
  for (;;) {
    std::uint8_t byte = 0;
    auto [ec, n] = co_await asio::async_read(connection, asio::buffer(&byte, 1),
                                             asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(socket_error_text(ec));
    auto step = reader.feed(byte);
    if (!step) co_return std::unexpected(std::move(step.error()));
    if (*step) co_return **step;
  }
}

asio::awaitable<std::expected<ServerPlayers, std::string>> server_list_ping(
    std::string host, std::uint16_t port, const LookupPool& lookups) {
  try {
    co_return co_await exchange(std::move(host), port, lookups);
  } catch (const std::exception& e) {
    // Only a cancelled exchange (the deadline) or a failed allocation ends here.
    co_return std::unexpected(std::string(e.what()));
  }
}

asio::awaitable<PingResult> ping_server_players(std::string address, const LookupPool& lookups) {
  auto [host, port] = split_host_port(address);
  // The address is kept as given. players stays empty when the ping fails or the deadline comes
  // first.
  PingResult result{std::move(address), std::nullopt};
  asio::steady_timer deadline(co_await asio::this_coro::executor, kPingDeadline);
  using namespace asio::experimental::awaitable_operators;
  // The operator completes with whichever side finishes first and cancels the other. Index 0 of
  // the result is the ping, and index 1 is the timer.
  auto first = co_await (server_list_ping(std::move(host), port, lookups) ||
                         deadline.async_wait(asio::use_awaitable));
  if (first.index() == 0) {
    auto& outcome = std::get<0>(first);
    if (outcome) result.players = *outcome;
  }
  co_return result;
}

}  // namespace tessaron::core::status
