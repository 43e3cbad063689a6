/*
 * Integration tests for download_object against the fixture's scripted object service. Each test
 * registers an object and scripts faults for its next replies, then checks the stored file, the
 * partial file, the Range headers sent, progress and logged records. Together they cover resuming
 * with Range, refusing replies that do not match the range asked for, which statuses are retried,
 * hash mismatch, a partial file locked by another process, stalls and cancellation.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "sync_fixture.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/testing/eventually.hpp"

namespace tessaron::core {
namespace {

using K = ts::ObjectFault::Kind;

class Download : public SyncFixture {
 protected:
  // Every fetch reports into the shared progress_, so a second fetch in one test sees files_done
  // 2.
  Result<void> fetch(const ObjectDownload& d, CancellationToken token = {}) {
    const DownloadContext c = context(progress_, token);
    return run(download_object(c, d));
  }
  std::vector<ProgressSnapshot> sent_;
  // Progress reporter that appends every snapshot to sent_.
  SyncProgress progress_{[this](const ProgressSnapshot& s) { sent_.push_back(s); }, 1, 0, 0};
};

// True only when the permission bits are exactly 0555 for an executable or 0444 otherwise; a
// failing stat counts as false.
bool read_only(const std::filesystem::path& p, bool executable) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return (st.st_mode & 0777) == (executable ? 0555u : 0444u);
}

// The first download sends one request without Range, leaves no part file and makes the object
// read-only with execute bits.
TEST_F(Download, FreshObjectLandsReadOnlyWithoutRange) {
  auto d = add_file_object("mods/a.jar", pattern(3'000'000));
  d.executable = true;
  ASSERT_TRUE(fetch(d));
  EXPECT_EQ(read_file(object_file(d)), pattern(3'000'000));
  EXPECT_TRUE(read_only(object_file(d), true));
  EXPECT_FALSE(std::filesystem::exists(part_file(d)));
  EXPECT_EQ(ranges_of(d), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(progress_.bytes_done(), 3'000'000u);
  EXPECT_EQ(progress_.files_done(), 1u);

  // Found in the store the next time: no request, counted as done.
  service_.clear_requests();
  ASSERT_TRUE(fetch(d));
  EXPECT_TRUE(ranges_of(d).empty());
  EXPECT_EQ(progress_.files_done(), 2u);
}

TEST_F(Download, ResumesAfterAResetWithTheRightRange) {
  const std::string content = pattern(200'000, 2);
  auto d = add_object("a.bin", content);
  // The first reply is scripted to break off partway, so a second request must resume.
  objects_->script(rel(d), {{K::ResetAfter, 0, 70'000}});
  ASSERT_TRUE(fetch(d));
  EXPECT_EQ(read_file(object_file(d)), content);
  const auto ranges = ranges_of(d);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], std::nullopt);
  ASSERT_TRUE(ranges[1]);
  // The second request starts where the partial file ended.
  EXPECT_TRUE(ranges[1]->starts_with("bytes=") && ranges[1]->ends_with("-"));
  // substr(6) skips "bytes=", so stoull reads the start offset, which must be past zero.
  EXPECT_GT(std::stoull(ranges[1]->substr(6)), 0u);
  EXPECT_EQ(progress_.bytes_done(), content.size());
}

TEST_F(Download, PartialFileCases) {
  const std::string content = pattern(50'000, 3);
  const std::string wrong_prefix = "not the object";
  struct Case {
    const char* name;
    std::string part;  // content of the partial file before the download
    std::vector<ts::ObjectFault> faults;
    std::vector<std::optional<std::string>> ranges;
  };
  const std::string k = "bytes=1000-";
  // Each row gives the part file's content before the download and the Range headers expected in
  // order. A 416 drops the part and asks again without Range; a whole 200 reply to a Range is
  // accepted; a 206 with the wrong start or a 200 with no length is refused and asked again with
  // the same Range. A complete part needs no request, and a too-long or wrong part starts over.
  const std::vector<Case> cases = {
      {"resume", content.substr(0, 1000), {}, {k}},
      {"416 restarts", content.substr(0, 1000), {{K::Status, 416}}, {k, std::nullopt}},
      {"range ignored, whole object", content.substr(0, 1000), {{K::IgnoreRange}}, {k}},
      {"206 from byte 0 is refused", content.substr(0, 1000), {{K::WrongContentRange}}, {k, k}},
      {"200 without a length is refused", content.substr(0, 1000), {{K::Chunked}}, {k, k}},
      {"complete part needs no request", content, {}, {}},
      {"too long part starts over", content + "xx", {}, {std::nullopt}},
      {"wrong part starts over", std::string(content.size(), 'x'), {}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = add_object(std::string(c.name), content);
    // Emptying the store makes each row start with no stored object, so the part file alone
    // decides what is requested.
    std::filesystem::remove_all(store_);
    write_file(part_file(d), c.part);
    objects_->script(rel(d), c.faults);
    service_.clear_requests();
    ASSERT_TRUE(fetch(d));
    EXPECT_EQ(read_file(object_file(d)), content);
    EXPECT_EQ(ranges_of(d), c.ranges);
  }
}

TEST_F(Download, RefusedChunkKeepsThePartialFileAndSaysWhy) {
  const std::string content = pattern(50'000, 4);
  auto d = add_object("b.bin", content);
  write_file(part_file(d), content.substr(0, 1000));
  objects_->script(rel(d), {{K::WrongContentRange}, {K::Chunked}});
  // Both refused replies are logged as warnings whose error field names the path and the reply's
  // status line. The part file is kept, and the download then succeeds.
  log::CaptureScope capture("tessaron_core::sync=warn");
  ASSERT_TRUE(fetch(d));
  std::vector<std::string> errors;
  for (const auto& r : capture.records()) {
    for (const auto& f : r.fields) {
      if (f.name == "error") errors.push_back(f.value);
    }
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "sync: b.bin: сервер ответил не тем куском (206 Partial Content), "
                        "недокачанное сохранено",
                        "sync: b.bin: сервер ответил не тем куском (200 OK), недокачанное "
                        "сохранено"}));
}

// Two whole replies that fail the hash end the download after exactly 2 requests, though more
// attempts remain. The part file is emptied and one error is logged; a too-long reply counts as a
// failed whole reply, like wrong bytes.
TEST_F(Download, CorruptTwiceFailsWithAttemptsLeft) {
  const std::string content = pattern(10'000, 5);
  for (const auto& faults : std::vector<std::vector<ts::ObjectFault>>{
           {{K::WrongBytes}, {K::WrongBytes}}, {{K::TooLong}, {K::WrongBytes}}}) {
    // Suffix 0 or 1 keeps the two runs on separate objects.
    auto d = add_object("c" + std::to_string(faults[0].kind == K::TooLong), content);
    objects_->script(rel(d), faults);
    log::CaptureScope capture("tessaron_core::sync=error");
    auto result = fetch(d);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CoreError::sync(d.path + ": содержимое не совпало с хешем"));
    EXPECT_EQ(objects_->requests(rel(d)), 2u);
    EXPECT_EQ(part_length(part_file(d)), 0u);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message,
              "файл дважды пришёл целиком и оба раза не сошёлся с хешем: на сервере он испорчен");
  }
}

TEST_F(Download, StatusesRetriedOrFatal) {
  // A different object each time: a stored one needs no request.
  for (unsigned status : {401u, 408u, 425u, 429u, 500u, 503u}) {
    auto d = add_object("r" + std::to_string(status), pattern(5'000, status));
    objects_->script(rel(d), {{K::Status, status}});
    ASSERT_TRUE(fetch(d)) << status;
    EXPECT_EQ(objects_->requests(rel(d)), 2u) << status;
  }
  for (unsigned status : {403u, 404u, 400u}) {
    auto d = add_object("f" + std::to_string(status), pattern(5'000, status));
    objects_->script(rel(d), {{K::Status, status}});
    log::CaptureScope capture("tessaron_core::sync=error");
    auto result = fetch(d);
    ASSERT_FALSE(result) << status;
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Sync);
    EXPECT_EQ(objects_->requests(rel(d)), 1u);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "файл не скачался, и повтор тут не поможет");
  }
  auto missing = add_object("gone", pattern(5'000, 6));
  objects_->script(rel(missing), {{K::Status, 404}});
  EXPECT_EQ(fetch(missing).error(), CoreError::sync("gone: сервер ответил 404 Not Found"));
}

// With 503 on every reply the download stops after 6 requests and logs one warning per attempt,
// the last one saying it gave up. The result is a transport error rather than a sync error.
TEST_F(Download, GivesUpAfterSixAttempts) {
  auto d = add_object("always503", pattern(100, 7));
  objects_->script(rel(d), std::vector<ts::ObjectFault>(10, {K::Status, 503}));
  log::CaptureScope capture("tessaron_core::sync=warn");
  auto result = fetch(d);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CoreError::transport("always503: сервер ответил 503 Service Unavailable"));
  EXPECT_EQ(objects_->requests(rel(d)), 6u);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records.back().message, "файл так и не скачался за 6 попыток");
}

// Another process holds the part file's lock: flock(1) takes it, says so on its output and keeps
// it until its input ends. It is started with posix_spawn (the test service's threads make a
// plain fork unsafe here).
TEST_F(Download, PartFileLockedByAnotherProcess) {
  auto d = add_object("locked.bin", pattern(1000, 8));
  write_file(part_file(d), "");
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps the test's pipe ends out of the child. The dup2 actions install the child's
  // ends as its stdin and stdout, and dup2 leaves those without close-on-exec.
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  const std::string part = part_file(d).string();
  std::vector<char*> argv = {const_cast<char*>("flock"),
                             const_cast<char*>("--exclusive"),
                             const_cast<char*>(part.c_str()),
                             const_cast<char*>("-c"),
                             const_cast<char*>("echo locked && exec cat > /dev/null"),
                             nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawnp(&child, "flock", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  char said[7] = {};
  // Reading the word locked ensures the lock is held before the download tries to take it.
  ASSERT_EQ(::read(from_child[0], said, 6), 6);
  ASSERT_STREQ(said, "locked");

  auto result = fetch(d);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::sync("locked.bin: этот файл сейчас качает другой лаунчер"));
  // The download gives up on the locked part file before sending any request.
  EXPECT_EQ(objects_->requests(rel(d)), 0u);

  ::close(to_child[1]);  // the other launcher lets go
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(from_child[0]);
  // Once the child has exited, its lock is gone and the same download succeeds.
  EXPECT_TRUE(fetch(d));
}

TEST_F(Download, StalledBodyEndsByTheStallRuleAndResumes) {
  const std::string content = pattern(20'000, 9);
  auto d = add_object("stall.bin", content);
  objects_->script(rel(d), {{K::StallAfterHead}});
  DownloadContext c = context(progress_);
  // With the low-speed window cut to one second, a reply that stalls after its headers is ended
  // and a second request completes the object.
  c.stream.low_speed_window = std::chrono::seconds(1);
  auto result = run(download_object(c, d));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(objects_->requests(rel(d)), 2u);
}

TEST_F(Download, CancelDuringThePauseKeepsThePartialFile) {
  const std::string content = pattern(100'000, 10);
  auto d = add_object("cancel.bin", content);
  objects_->script(rel(d), {{K::ResetAfter, 0, 30'000}});
  CancellationToken token;
  DownloadContext c = context(progress_, token);
  // The cancellation lands before the wait begins; the wait must still end at once.
  c.pause = [token](std::uint32_t) {
    token.cancel();
    return std::chrono::nanoseconds(std::chrono::hours(1));
  };
  auto result = run(download_object(c, d));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::cancelled());
  // The first reply delivered 30,000 bytes before breaking off, and cancellation keeps exactly
  // those in the part file.
  EXPECT_EQ(part_length(part_file(d)), 30'000u);
  EXPECT_EQ(read_file(part_file(d)), content.substr(0, 30'000));
}

TEST_F(Download, CancelDuringTheBodyKeepsWhatArrived) {
  const std::string content = pattern(40'000, 11);
  auto d = add_object("cancel2.bin", content);
  objects_->script(rel(d), {{K::StallAfterHead}});
  CancellationToken token;
  SyncProgress progress([token](const ProgressSnapshot&) {}, 1, content.size(), 0);
  DownloadContext c = context(progress, token);
  // A second thread waits until the service has seen the request, then cancels while the body is
  // stalled.
  auto request_seen = std::async(std::launch::async, [&] {
    EXPECT_TRUE(ts::eventually([&] { return objects_->requests(rel(d)) != 0; }))
        << "no request came";
    token.cancel();
  });
  auto result = run(download_object(c, d));
  request_seen.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::cancelled());
  EXPECT_TRUE(std::filesystem::exists(part_file(d)));
}

TEST_F(Download, TrailingSlashesOfTheBaseUrlAreDropped) {
  auto d = add_object("slash.bin", pattern(10, 12));
  DownloadContext c = context(progress_);
  // Trailing slashes on base_url are trimmed, so the object is still fetched with a single
  // request.
  c.base_url += "///";
  ASSERT_TRUE(run(download_object(c, d)));
  EXPECT_EQ(ranges_of(d).size(), 1u);
}

}  // namespace
}  // namespace tessaron::core
