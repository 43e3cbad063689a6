// A test service with faulty objects, a multi-threaded runtime, a store folder and the
// download context of one sync, for the download, scheduling and sync tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <thread>
#include <vector>

#include "tessaron/core/builds/object_path.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/core/sync/download.hpp"
#include "tessaron/testing/object_faults.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_service.hpp"

namespace tessaron::core {

namespace ts = tessaron::testing;
namespace asio = boost::asio;

// Converts hex text to bytes, two digits at a time; a trailing odd digit is ignored, and a pair
// that is not hex makes std::stoi throw.
inline std::vector<std::uint8_t> bytes_of_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Makes repeatable pseudo-random content. The seed sets the start of a linear congruential
// generator, and each byte is the top 8 bits of the next state, so the same size and seed always
// give the same bytes. For seed 1 the start is 2654435761 + 1 = 2654435762.
inline std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

using ts::read_file;
using ts::write_file;

class SyncFixture : public ::testing::Test {
 protected:
  // The work guard keeps ioc_.run() from returning while there is no work, so the three runner
  // threads stay up for the fixture's lifetime.
  SyncFixture() : work_(asio::make_work_guard(ioc_)) {
    for (int i = 0; i < 3; ++i) runners_.emplace_back([this] { ioc_.run(); });
    endpoint_ = service_.add_endpoint();
    objects_.emplace(service_, endpoint_);
    HttpClientSettings settings;
    // A getenv that finds nothing keeps the host's environment out of the HTTP client's settings.
    settings.getenv = [](const char*) { return std::optional<std::string>(); };
    // value() throws if the client cannot be built, which fails the test in the constructor.
    transport_.emplace(new_transport(build_http_client(ioc_.get_executor(), settings).value()));
  }
  // The transport goes first, and then the work guard, so that run() can return once pending work
  // drains; only then are the runners and the blocking pool joined.
  ~SyncFixture() override {
    transport_.reset();
    work_.reset();
    for (auto& runner : runners_) runner.join();
    blocking_.join();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // get() blocks the test thread until the coroutine finishes on the runner threads and rethrows
    // any exception it ended with.
    return asio::co_spawn(ioc_, std::move(task), asio::use_future).get();
  }

  // An object served by the test service (BLAKE3 unless `algo` says otherwise).
  ObjectDownload add_object(const std::string& path, std::string content, std::int32_t algo = 1) {
    ObjectDownload d = described(path, content, algo);
    objects_->put(rel(d), std::move(content));
    return d;
  }
  // The same, served from a file on disk.
  ObjectDownload add_file_object(const std::string& path, const std::string& content) {
    ObjectDownload d = described(path, content, 1);
    const auto source = temp_.path() / ("served-" + d.hex);
    write_file(source, content);
    objects_->put_file(rel(d), source);
    return d;
  }
  // Hashes `content` with `algo` and fills in the hex digest, its bytes, the path, the size and
  // the algo that a download of this object needs.
  static ObjectDownload described(const std::string& path, const std::string& content,
                                  std::int32_t algo) {
    ObjectHasher hasher(algo);
    hasher.update(content);
    ObjectDownload d;
    d.hex = std::move(hasher).finish();
    d.hash = bytes_of_hex(d.hex);
    d.path = path;
    d.size = content.size();
    d.algo = algo;
    return d;
  }

  static std::string rel(const ObjectDownload& d) {
    // value() throws when no store path can be formed from the algo and hash.
    return object_rel_path(d.algo, d.hash).value();
  }
  std::filesystem::path object_file(const ObjectDownload& d) const { return store_ / rel(d); }
  std::filesystem::path part_file(const ObjectDownload& d) const {
    return part_path(object_file(d));
  }

  DownloadContext context(SyncProgress& progress, CancellationToken token = {}) {
    DownloadContext c{*transport_, service_.base_url(endpoint_), store_, &progress,
                      token,       blocking_.get_executor(),     {},     {}};
    // A zero pause lets retries follow each other at once in tests.
    c.pause = [](std::uint32_t) { return std::chrono::nanoseconds(0); };
    return c;
  }

  // Returns the Range header of each request for this object, in the order they arrived, with
  // nullopt for a request that had none.
  std::vector<std::optional<std::string>> ranges_of(const ObjectDownload& d) const {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : service_.requests()) {
      if (r.path == "/objects/" + rel(d)) out.push_back(r.header("Range"));
    }
    return out;
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> runners_;
  asio::thread_pool blocking_{2};
  ts::TempDir temp_;
  // Initialised from temp_, so it relies on temp_ being declared before it.
  std::filesystem::path store_ = temp_.path() / "objects";
  ts::TestService service_;
  std::size_t endpoint_ = 0;
  // Optional so that it can be emplaced in the constructor once service_ and endpoint_ exist.
  std::optional<ts::FaultyObjects> objects_;
  std::optional<HttpTransport> transport_;
};

}  // namespace tessaron::core
