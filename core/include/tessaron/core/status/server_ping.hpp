// The status exchange with one game server over plain TCP: the address split, the handshake and
// status request, the three VarInts and the status text, the two player numbers taken from it,
// and the one deadline over the whole exchange. Nothing is logged, kept or retried: every
// failure is the same absent answer to the caller.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron::core::status {

class LookupPool;

inline constexpr std::uint16_t kDefaultServerPort = 25565;
// Announced in the handshake whatever game version a build runs.
inline constexpr std::uint32_t kStatusProtocolVersion = 767;
// From the moment a ping starts: lookup, connects, writes, reads and parsing together.
inline constexpr std::chrono::seconds kPingDeadline{3};
// The longest status text read. The length is a 32-bit number from the network; a real status
// document with an icon is about 100 KB, so a longer declared length is no answer, and nothing
// is allocated for it.
inline constexpr std::uint32_t kMaxStatusTextBytes = 1024 * 1024;

// The player numbers of one server, as it reports them.
struct ServerPlayers {
  std::int64_t online = 0;
  std::int64_t max = 0;  // 0 when the server gives no usable value
  friend bool operator==(const ServerPlayers&, const ServerPlayers&) = default;
};

// The outcome of one ping: the address exactly as it was passed in, and the numbers when the
// server answered usefully.
struct PingResult {
  std::string address;
  std::optional<ServerPlayers> players;
  friend bool operator==(const PingResult&, const PingResult&) = default;
};

// Host and port of a server address: white space around it is removed, and the text after the
// last ':' is the port when it is a valid port text (ASCII digits with an optional leading '+',
// at most 65535); otherwise the whole trimmed text is the host and the port is 25565.
[[nodiscard]] std::pair<std::string, std::uint16_t> split_host_port(std::string_view address);

// The protocol's variable-length integer: 7 bits a byte, least significant group first.
void write_varint(std::vector<std::uint8_t>& buffer, std::uint32_t value);
// The VarInt of the text's UTF-8 byte length, then the bytes.
void write_varint_string(std::vector<std::uint8_t>& buffer, std::string_view text);

// Reads one VarInt a byte at a time: payload bits above bit 31 are dropped, and a fifth byte
// with its continuation bit set is the failure "varint too long".
class VarintReader {
 public:
  // The value once `byte` completed it; none while more bytes are due.
  [[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> feed(std::uint8_t byte);

 private:
  std::uint32_t value_ = 0;
  unsigned shift_ = 0;
};

// The framed handshake (packet 0: protocol 767, host, big-endian port, next state 1) followed by
// the status request 01 00: every byte the ping sends.
[[nodiscard]] std::vector<std::uint8_t> status_request_bytes(std::string_view host,
                                                             std::uint16_t port);

// The player numbers of a status text: one JSON document holding an object `players` with an
// integer `online` in the signed 64-bit range; `max` likewise, else 0. A number with a fraction
// or exponent is not an integer. Failures name what was wrong.
[[nodiscard]] std::expected<ServerPlayers, std::string> parse_status_players(std::string_view text);

// Reads one VarInt from the connection (a byte per read, so nothing past it is consumed).
[[nodiscard]] boost::asio::awaitable<std::expected<std::uint32_t, std::string>> read_varint(
    boost::asio::ip::tcp::socket& connection);

// The exchange itself, without a deadline: a literal IPv4 or IPv6 host is used directly, any
// other host is looked up on `lookups`; the addresses are tried in order; then the request is
// written and the answer read. The connection is closed when it returns.
[[nodiscard]] boost::asio::awaitable<std::expected<ServerPlayers, std::string>> server_list_ping(
    std::string host, std::uint16_t port, const LookupPool& lookups);

// One server's numbers within kPingDeadline from its start; never fails. When the deadline
// passes first the exchange is abandoned at once (a lookup in progress runs on and its answer
// is dropped).
[[nodiscard]] boost::asio::awaitable<PingResult> ping_server_players(std::string address,
                                                                     const LookupPool& lookups);

}  // namespace tessaron::core::status
