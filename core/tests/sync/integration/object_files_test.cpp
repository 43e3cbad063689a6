// Objects the test service reads from files on disk: on the wire they look exactly like the same
// objects held in memory, under every scripted fault, and a sync resumes one after a reset.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "sync_fixture.hpp"

namespace tessaron::core {
namespace {

using K = ts::ObjectFault::Kind;
using tcp = asio::ip::tcp;

// A chunked answer with its chunks joined, so that answers framed in other blocks compare
// equal; empty when the framing is broken or the last chunk is missing.
std::string dechunked(const std::string& answer) {
  const std::size_t head = answer.find("\r\n\r\n") + 4;
  if (answer.find("Transfer-Encoding: chunked") > head) return answer;
  std::string out = answer.substr(0, head);
  for (std::size_t at = head;;) {
    const std::size_t line = answer.find("\r\n", at);
    if (line == std::string::npos) return {};
    const std::size_t size = std::stoul(answer.substr(at, line - at), nullptr, 16);
    if (size == 0) return answer.compare(line, std::string::npos, "\r\n\r\n") == 0 ? out : "";
    out += answer.substr(line + 2, size);
    at = line + 2 + size + 2;
  }
}

class ObjectFiles : public SyncFixture {
 protected:
  // What the service sends for a GET of `rel` until it closes (or, for a stalled body, its
  // head).
  std::string raw_get(const std::string& rel, const std::optional<std::string>& range,
                      bool head_only) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), service_.port(endpoint_)});
    std::string request =
        "GET /objects/" + rel + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n";
    if (range) request += "Range: " + *range + "\r\n";
    request += "\r\n";
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    if (head_only) {
      const std::size_t n = asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n", ec);
      answer.resize(n);
    } else {
      asio::read(socket, asio::dynamic_buffer(answer), ec);
    }
    return answer;
  }

  // The same content, once in memory and once as a file, under the same scripted faults.
  std::pair<std::string, std::string> both(const std::string& content) {
    const std::string in_memory = "blake3/aa/bb/aabb" + std::to_string(next_);
    const std::string on_disk = "blake3/cc/dd/ccdd" + std::to_string(next_);
    ++next_;
    objects_->put(in_memory, content);
    const auto file = temp_.path() / ("served" + std::to_string(next_));
    write_file(file, content);
    objects_->put_file(on_disk, file);
    return {in_memory, on_disk};
  }
  int next_ = 0;
};

TEST_F(ObjectFiles, AnswerLikeObjectsInMemoryUnderEveryFault) {
  // More than one read block, so that block edges show.
  const std::string content = pattern(600'000, 21);
  const struct {
    const char* name;
    std::optional<ts::ObjectFault> fault;
    std::optional<std::string> range;
  } cases[] = {
      {"whole", std::nullopt, std::nullopt},
      {"resumed", std::nullopt, "bytes=300001-"},
      {"past the end", std::nullopt, "bytes=600000-"},
      {"status", ts::ObjectFault{K::Status, 429, 0}, std::nullopt},
      {"stalled", ts::ObjectFault{K::StallAfterHead}, "bytes=10-"},
      {"wrong content range", ts::ObjectFault{K::WrongContentRange}, "bytes=5-"},
      {"range ignored", ts::ObjectFault{K::IgnoreRange}, "bytes=5-"},
      {"chunked", ts::ObjectFault{K::Chunked}, std::nullopt},
      {"wrong bytes", ts::ObjectFault{K::WrongBytes}, "bytes=7-"},
      {"too long", ts::ObjectFault{K::TooLong}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [in_memory, on_disk] = both(content);
    if (c.fault) {
      objects_->script(in_memory, {*c.fault});
      objects_->script(on_disk, {*c.fault});
    }
    const bool stalled = c.fault && c.fault->kind == K::StallAfterHead;
    const std::string expected = dechunked(raw_get(in_memory, c.range, stalled));
    ASSERT_GT(expected.size(), 12u);
    EXPECT_EQ(dechunked(raw_get(on_disk, c.range, stalled)), expected);
  }
}

TEST_F(ObjectFiles, ADownloadResumesAFileObjectAfterAReset) {
  const std::string content = pattern(1'500'000, 22);
  const auto d = add_file_object("big.bin", content);
  objects_->script(rel(d), {{K::ResetAfter, 0, 400'000}});
  SyncProgress progress(nullptr, 1, d.size, 0);
  ASSERT_TRUE(run(download_object(context(progress), d)));
  EXPECT_EQ(read_file(object_file(d)), content);
  const auto ranges = ranges_of(d);
  ASSERT_EQ(ranges.size(), 2u);
  ASSERT_TRUE(ranges[1]);
  EXPECT_GT(std::stoull(ranges[1]->substr(6)), 0u);
}

TEST_F(ObjectFiles, AMissingFileIsAServerError) {
  const auto [in_memory, on_disk] = both("short");
  std::filesystem::remove(temp_.path() / ("served" + std::to_string(next_)));
  EXPECT_TRUE(raw_get(on_disk, std::nullopt, false).starts_with("HTTP/1.1 500"));
}

}  // namespace
}  // namespace tessaron::core
