// The server ping against scripted game servers on loopback: the bytes the server receives,
// each kind of answer and its outcome, and the deadline over silent servers, closed ports and
// lookups that hang.
#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

#include "status/integration/status_fixture.hpp"
#include "tessaron/testing/closed_port.hpp"

namespace tessaron::core::status {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Received bytes become a string so they can be compared with the expected request text.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class ServerPingTest : public StatusFixture {};

TEST_F(ServerPingTest, SendsTheHandshakeAndStatusRequestOnlyAndTakesTheNumbers) {
  const std::size_t server = peer_.add_server(ts::StatusReply::players(5, 100));
  const std::uint16_t port = peer_.port(server);
  struct Case {
    std::string address;
    std::string host;  // as the handshake carries it
  };
  // A literal address goes straight to the connect, a name through the system resolver.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + std::to_string(port), "127.0.0.1"},
      {" localhost:+" + std::to_string(port) + "\t", "localhost"},
  };
  // Both spellings reach the same server; the second still parses with surrounding white space and
  // a '+' sign on the port.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PingResult result = ping(cases[i].address);
    EXPECT_EQ(result.address, cases[i].address) << "the address comes back as it was given";
    EXPECT_EQ(result.players, (ServerPlayers{5, 100})) << cases[i].address;
    // Waits for i + 1 closed connections, so received(server)[i] is this round's complete
    // exchange: the handshake and status request and nothing after them.
    ASSERT_TRUE(peer_.wait_closed(server, i + 1)) << "the ping closes its connection";
    EXPECT_EQ(peer_.received(server)[i], text_of(status_request_bytes(cases[i].host, port)))
        << cases[i].address;
  }
}

TEST_F(ServerPingTest, EachKindOfAnswerEndsInItsOutcome) {
  using P = std::optional<ServerPlayers>;
  const std::string doc = R"({"players":{"online":5,"max":100}})";
  // The reply as the server would frame it, used below to append trailing bytes or to cut it one
  // byte short.
  const std::string framed = ts::StatusReply::document(doc).bytes;
  // The length prefix of the JSON text alone, used to build replies by hand around an arbitrary
  // packet length.
  const std::string text_length = ts::status_varint(static_cast<std::uint32_t>(doc.size()));
  // Exactly the limit: the document padded with white space.
  const std::string at_limit = doc + std::string(kMaxStatusTextBytes - doc.size(), ' ');
  struct Case {
    std::string name;
    ts::StatusReply reply;
    P players;
    std::string failure = {};  // part of server_list_ping's failure text
  };
  std::vector<Case> cases;
  // A missing or non-numeric max reads as 0, while online must be a 64-bit integer: 5.0 and "5"
  // both fail.
  cases.push_back({"plain", ts::StatusReply::document(doc), ServerPlayers{5, 100}});
  cases.push_back(
      {"no max", ts::StatusReply::document(R"({"players":{"online":5}})"), ServerPlayers{5, 0}});
  cases.push_back({"negative online", ts::StatusReply::document(R"({"players":{"online":-3}})"),
                   ServerPlayers{-3, 0}});
  cases.push_back({"online 5.0", ts::StatusReply::document(R"({"players":{"online":5.0}})"),
                   std::nullopt, "not a 64-bit integer"});
  cases.push_back({"online as text", ts::StatusReply::document(R"({"players":{"online":"5"}})"),
                   std::nullopt, "not a 64-bit integer"});
  cases.push_back({"max as text",
                   ts::StatusReply::document(R"({"players":{"online":5,"max":"x"}})"),
                   ServerPlayers{5, 0}});
  cases.push_back({"top-level array", ts::StatusReply::document(R"([{"players":{"online":5}}])"),
                   std::nullopt, "not a JSON object"});
  cases.push_back({"players a number", ts::StatusReply::document(R"({"players":5})"), std::nullopt,
                   "no players object"});
  cases.push_back({"invalid JSON", ts::StatusReply::document(R"({"players":{"online":5})"),
                   std::nullopt, "parse error"});
  cases.push_back({"empty text", ts::StatusReply::document(""), std::nullopt, "parse error"});
  // The packet id, a packet length that disagrees or takes five bytes, and bytes after the text
  // are not held against a reply; only the text length and the text decide.
  cases.push_back({"packet id 7", ts::StatusReply::document(doc, 7), ServerPlayers{5, 100}});
  cases.push_back({"packet length disagrees",
                   ts::StatusReply::raw(ts::status_varint(3) + '\x00' + text_length + doc),
                   ServerPlayers{5, 100}});
  cases.push_back(
      {"five-byte packet length",
       ts::StatusReply::raw("\xFF\xFF\xFF\xFF\x7F" + std::string(1, '\x00') + text_length + doc),
       ServerPlayers{5, 100}});
  cases.push_back({"bytes after the text", ts::StatusReply::raw(framed + "\x09\x01garbage"),
                   ServerPlayers{5, 100}});
  // A VarInt may use at most five bytes; here the fifth still has its continuation bit set, so
  // reading fails.
  cases.push_back({"fifth VarInt byte continues", ts::StatusReply::raw("\x80\x80\x80\x80\x80\x01"),
                   std::nullopt, "varint too long"});
  cases.push_back({"closed at once", ts::StatusReply::raw(""), std::nullopt, "closed"});
  cases.push_back({"closed inside a VarInt", ts::StatusReply::raw("\x80"), std::nullopt, "closed"});
  cases.push_back({"closed inside the text",
                   ts::StatusReply::document(doc).cut_to(framed.size() - 1), std::nullopt,
                   "closed"});
  // The declared text length is refused before any text is read, whatever the server does next.
  cases.push_back({"huge length then close",
                   ts::StatusReply::raw(ts::status_varint(6) + '\x00' + "\xFF\xFF\xFF\xFF\x0F"),
                   std::nullopt, "over the limit"});
  // The limit is inclusive: a text of exactly kMaxStatusTextBytes is read, and one byte more
  // fails.
  cases.push_back({"one byte over the limit", ts::StatusReply::document(at_limit + " "),
                   std::nullopt, "over the limit"});
  cases.push_back({"at the limit", ts::StatusReply::document(at_limit), ServerPlayers{5, 100}});

  for (const Case& c : cases) {
    const std::size_t server = peer_.add_server(c.reply);
    // The ping reports only players or none, so for failing cases server_list_ping is run directly
    // against the same server to see its failure text.
    const PingResult result = ping(peer_.address(server));
    EXPECT_EQ(result.players, c.players) << c.name;
    if (c.failure.empty()) continue;
    const auto outcome = run(server_list_ping("127.0.0.1", peer_.port(server), lookups_));
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_THAT(outcome.error(), HasSubstr(c.failure)) << c.name;
  }
}

// A lookup that hangs until released; shared with the thread it may outlive the test on.
struct HangingLookup {
  // Held through a shared_ptr that the lookup function also captures, so a lookup thread still
  // blocked after the test ends keeps it alive.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST_F(ServerPingTest, SilentServersClosedPortsAndHangingLookupsEndAsNoAnswerByTheDeadline) {
  const std::size_t silent = peer_.add_server(ts::StatusReply::never_answer());
  auto hang = std::make_shared<HangingLookup>();
  // Every lookup through this pool blocks until release() and then fails; only the ".invalid" name
  // uses it.
  LookupPool hanging_lookups(2, [hang](const std::string&, std::uint16_t) -> LookupResult {
    std::unique_lock lock(hang->mutex);
    hang->changed.wait(lock, [&] { return hang->released; });
    return std::unexpected(std::string("late"));
  });
  // One start time for all three pings, since they run concurrently and each is timed from it.
  const auto began = std::chrono::steady_clock::now();
  struct Timed {
    PingResult result;
    double seconds;
  };
  // No captures: the coroutine outlives the lambda object.
  auto timed = [](asio::awaitable<PingResult> ping,
                  std::chrono::steady_clock::time_point since) -> asio::awaitable<Timed> {
    PingResult result = co_await std::move(ping);
    // Elapsed time is taken when the ping completes, inside the coroutine, not when get() returns.
    co_return Timed{std::move(result), seconds_since(since)};
  };
  const ts::ClosedLoopbackPort closed_port;
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port.port());
  // All three at once, as the player counts run them.
  auto silent_ping = start(timed(ping_server_players(peer_.address(silent), lookups_), began));
  auto closed_ping = start(timed(ping_server_players(closed, lookups_), began));
  // A name, so it goes through the hanging lookup; the ping's deadline must end it even though the
  // lookup never returns.
  auto dead_name = start(timed(ping_server_players("dead.invalid:25565", hanging_lookups), began));

  const Timed refused = closed_ping.get();
  // A failed ping still returns the address exactly as it was given, with no players.
  EXPECT_EQ(refused.result, (PingResult{closed, std::nullopt}));
  // Upper bounds with room for a loaded machine: the refusal well before the 3 s deadline, the
  // others within twice it; the lower bound is the rule itself.
  EXPECT_LT(refused.seconds, 2.0) << "a refused connection ends at once";
  for (auto* pending : {&silent_ping, &dead_name}) {
    const Timed late = pending->get();
    EXPECT_EQ(late.result.players, std::nullopt) << late.result.address;
    EXPECT_GE(late.seconds, 2.95) << late.result.address;
    EXPECT_LT(late.seconds, 6.0) << late.result.address;
  }
  EXPECT_TRUE(peer_.wait_closed(silent, 1, 1)) << "the abandoned exchange closes its connection";
  // The silent server still received the full handshake and status request before the ping gave
  // up.
  EXPECT_EQ(peer_.received(silent)[0],
            text_of(status_request_bytes("127.0.0.1", peer_.port(silent))));
  // Lets the blocked lookup thread finish; its "late" result has no one waiting for it.
  hang->release();
}

}  // namespace
}  // namespace tessaron::core::status
