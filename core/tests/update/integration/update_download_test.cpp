/*
 * Integration tests for download_and_install_update, which checks for a release, fetches the
 * chosen artifact with one plain GET into a staging folder beside the program, verifies it against
 * the signed size and digest, and swaps it into place, keeping the old program with an .old
 * suffix. Progress arrives through a callback that UpdateDownloadTest collects under a mutex, and
 * progress() hands out copies. Each test publishes a release, runs the update against an
 * executable or bundle target, and then inspects the files on disk, the progress reports and the
 * requests the service saw. Refusals must happen before any download, and failed downloads must
 * leave the old program in place.
 */
#include "tessaron/core/update/update_download.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/core/update/release_check.hpp"
#include "tessaron/testing/bundle_archives.hpp"
#include "tessaron/testing/hex.hpp"
#include "update_fixture.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using ts::read_file;
using ts::write_file;

// Produces repeatable pseudo-random bytes from a linear congruential generator seeded with 7,
// taking the top byte of each state. Bodies are therefore varied and identical on every call, so a
// second call rebuilds the same content.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 7;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Returns the digest in raw bytes: ObjectHasher finishes with hex, which is converted back into
// bytes, the form the artifact's digest option takes.
std::string raw_digest(const std::string& content, std::int32_t algo) {
  ObjectHasher hasher(algo);
  hasher.update(content);
  const auto raw = testing::bytes_of_hex(std::move(hasher).finish());
  return {raw.begin(), raw.end()};
}

class UpdateDownloadTest : public UpdateFixture {
 protected:
  // Every test starts with an old program in place, which a failed run must leave untouched.
  UpdateDownloadTest() { write_file(program(), "old program"); }
  fs::path program() const { return temp_.path() / "app" / "tessaron"; }
  fs::path staging() const { return temp_.path() / "app" / ".tessaron-update"; }

  // The run with an endpoint already current (as after the page's check_update).
  Result<InstalledUpdate> update(InstallTarget target, bool check_first = true) {
    CoreState& state = core();
    // When check_first is false no endpoint is made current; the no-endpoint test depends on this.
    if (check_first) state.endpoint_pool().set_current_base_url(service_.base_url(endpoint_));
    // The target callback returns a copy of target, and each progress report is appended under the
    // mutex.
    UpdateRun run{state, "2.0.4", [target] { return target; },
                  [this](const UpdateProgress& p) {
                    std::lock_guard lock(mutex_);
                    progress_.push_back(p);
                  }};
    return this->run(download_and_install_update(std::move(run)));
  }
  Result<InstalledUpdate> update() { return update(InstallTarget::executable(program())); }

  std::vector<UpdateProgress> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  // Keeps only requests for object paths, which leaves out the release check request.
  std::vector<std::string> object_paths() const {
    std::vector<std::string> out;
    for (const auto& r : service_.requests()) {
      if (r.path.starts_with("/objects/")) out.push_back(r.path);
    }
    return out;
  }
  // The release's one artifact, served under its digest.
  std::string publish_artifact(std::string content, ts::ArtifactOptions options = {}) {
    // The version is always 2.0.6, newer than the running 2.0.4; rel() names the object's path on
    // the service, which tests use to script faults or replace the body.
    ts::ReleaseBuilder release("2.0.6");
    release.artifact(content, std::move(options));
    publish(release);
    return release.objects().front().rel();
  }

  std::mutex mutex_;
  std::vector<UpdateProgress> progress_;
};

TEST_F(UpdateDownloadTest, ExactSizeIsStreamedVerifiedAndSwapped) {
  // 3 << 20 is 3,145,728 bytes; the checks below expect at least two progress reports for a body
  // of this size.
  const std::string content = pattern(3 << 20);
  // The file name tries to climb out of the folder, and the check below shows it never becomes a
  // path.
  publish_artifact(content, {.file_name = "../escape"});
  // A stale download from an earlier attempt must be overwritten, and the whole staging folder is
  // gone once the run ends.
  write_file(staging() / "launcher.download", "left from an earlier attempt");

  const auto installed = update();
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(installed->version, "2.0.6");
  EXPECT_EQ(installed->program, program());
  EXPECT_EQ(read_file(program()), content);
  EXPECT_EQ(read_file(program().string() + ".old"), "old program");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(temp_.path() / "escape"));  // file_name never becomes a path

  const auto seen = progress();
  ASSERT_GE(seen.size(), 2u);
  // Every report carries the full size, bytes done rise strictly from one report to the next, and
  // the last report equals the full size.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].bytes_total, content.size());
    if (i > 0) {
      EXPECT_GT(seen[i].bytes_done, seen[i - 1].bytes_done);
    }
  }
  EXPECT_EQ(seen.back().bytes_done, content.size());
  // One plain GET: no bearer, no Connect headers.
  const auto requests = service_.requests();
  const auto get = std::find_if(requests.begin(), requests.end(),
                                [](const auto& r) { return r.path.starts_with("/objects/"); });
  ASSERT_NE(get, requests.end());
  EXPECT_EQ(get->method, "GET");
  EXPECT_FALSE(get->header("Authorization"));
  EXPECT_FALSE(get->header("Connect-Protocol-Version"));
}

TEST_F(UpdateDownloadTest, BodiesThatDoNotMatchTheSignedSizeOrDigest) {
  struct Case {
    std::string name;
    std::size_t content;
    std::optional<std::uint64_t> stated;
    std::optional<ts::ObjectFault::Kind> fault;
    bool short_body = false;  // the service sends all but the last byte
  };
  // A body that is too long, one byte short, declared as 0 bytes while 1000 are served, or altered
  // all end as untrusted. In each case the partial download is removed and the old program is
  // kept.
  const Case cases[] = {
      {"one byte more", 200'000, std::nullopt, ts::ObjectFault::Kind::TooLong},
      {"one byte less", 200'000, std::nullopt, std::nullopt, true},
      {"stated size 0", 1000, 0, std::nullopt},
      {"wrong bytes", 200'000, std::nullopt, ts::ObjectFault::Kind::WrongBytes},
  };
  for (const Case& c : cases) {
    progress_.clear();
    const std::string rel = publish_artifact(pattern(c.content), {.size = c.stated});
    if (c.fault) objects_->script(rel, {{.kind = *c.fault}});
    if (c.short_body) objects_->put(rel, pattern(c.content).substr(0, c.content - 1));
    const auto result = update();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), CoreError::untrusted()) << c.name;
    EXPECT_FALSE(fs::exists(staging() / "launcher.download")) << c.name;
    EXPECT_EQ(read_file(program()), "old program") << c.name;
    // Progress never passes the signed size, so with a stated size of 0 no report is sent at all.
    const std::uint64_t total = c.stated.value_or(c.content);
    for (const auto& p : progress()) EXPECT_LE(p.bytes_done, total) << c.name;
    if (total == 0) {
      EXPECT_TRUE(progress().empty());
    }
  }
}

TEST_F(UpdateDownloadTest, EachAlgorithmNamesItsPathAndDigest) {
  const std::string content = pattern(10'000);
  struct Case {
    ts::pb::HashAlgo algo;
    std::string prefix;
  };
  // Each algorithm gets its own path prefix. The unknown value 9 is fetched under blake3, and the
  // install still verifies against a digest that ObjectHasher made with value 9.
  for (const Case& c : {Case{ts::pb::HASH_ALGO_SHA256, "/objects/sha256/"},
                        Case{ts::pb::HASH_ALGO_SHA1, "/objects/sha1/"},
                        Case{ts::pb::HASH_ALGO_BLAKE3, "/objects/blake3/"},
                        Case{ts::pb::HashAlgo(9), "/objects/blake3/"}}) {
    // Requests are cleared and the old program restored, so each round sees exactly one download
    // over a fresh file.
    service_.clear_requests();
    write_file(program(), "old program");
    publish_artifact(content, {.algo = c.algo, .digest = raw_digest(content, c.algo)});
    const auto installed = update();
    ASSERT_TRUE(installed) << c.prefix << installed.error().display();
    ASSERT_EQ(object_paths().size(), 1u);
    EXPECT_TRUE(object_paths()[0].starts_with(c.prefix)) << object_paths()[0];
    EXPECT_EQ(read_file(program()), content);
  }
}

TEST_F(UpdateDownloadTest, NotFoundLeavesNoStagedFile) {
  const std::string rel = publish_artifact("program");
  // A 404 from the object path becomes a launch error that names the status, and the stale staged
  // file is removed as well.
  objects_->script(rel, {{.kind = ts::ObjectFault::Kind::Status, .status = 404}});
  write_file(staging() / "launcher.download", "left from an earlier attempt");
  const auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::launch("download launcher: http 404 Not Found"));
  EXPECT_FALSE(fs::exists(staging() / "launcher.download"));
  EXPECT_EQ(read_file(program()), "old program");
}

TEST_F(UpdateDownloadTest, RefusalsBeforeAnyDownload) {
  using K = ts::pb::ArtifactKind;
  struct Case {
    std::string name;
    std::string version;
    ts::ArtifactOptions options;
    InstallTarget target;
    std::string error;
  };
  const InstallTarget exe = InstallTarget::executable(program());
  // Each refusal leaves no staging folder and shows as a launch error with its own text. A SHA-256
  // digest of 31 bytes and a one-byte blake3 digest are both rejected as bad hashes.
  const Case cases[] = {
      {"not newer", "2.0.4", {}, exe, "launch: already up to date"},
      {"managed",
       "2.0.6",
       {},
       InstallTarget::managed("installed under /usr/"),
       "launch: this installation is managed and cannot self-update"},
      {"other platform",
       "2.0.6",
       {.platform = ts::pb::PLATFORM_WINDOWS_X64},
       exe,
       "launch: no launcher build for this platform"},
      {"installer",
       "2.0.6",
       {.kind = K::ARTIFACT_KIND_INSTALLER},
       exe,
       "launch: this release ships an installer; run it manually"},
      {"no object", "2.0.6", {.no_object = true}, exe, "launch: release artifact has no object"},
      {"no hash", "2.0.6", {.no_hash = true}, exe, "launch: release artifact has no hash"},
      {"short digest",
       "2.0.6",
       {.digest = std::string(31, '\1')},
       exe,
       "launch: release artifact has a bad hash"},
      {"one byte",
       "2.0.6",
       {.algo = ts::pb::HASH_ALGO_BLAKE3, .digest = "\1"},
       exe,
       "launch: release artifact has a bad hash"},
  };
  for (const Case& c : cases) {
    ts::ReleaseBuilder release(c.version);
    release.artifact("program", c.options);
    publish(release);
    const auto result = update(c.target);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(staging())) << c.name;
  }
  // A reply with no release has its own error; across all these cases, no object was ever
  // requested.
  service_.script_connect(endpoint_, "CheckUpdate", ts::ReleaseBuilder::no_release_reply());
  EXPECT_EQ(update().error().display(), "launch: no launcher release published");
  EXPECT_EQ(object_requests(), 0u);
}

TEST_F(UpdateDownloadTest, NoCurrentEndpointSendsNothing) {
  publish_artifact("program");
  // Without a current endpoint the run fails with no_endpoint, and not even the release check is
  // sent.
  const auto result = update(InstallTarget::executable(program()), /*check_first=*/false);
  EXPECT_EQ(result.error(), CoreError::no_endpoint());
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UpdateDownloadTest, TheDownloadBaseIsReadOnceWithItsSlashesTrimmed) {
  const std::string content = pattern(1000);
  publish_artifact(content);
  // The core is built with a base URL ending in two slashes, and that URL is also made current.
  // The run does not check first, so the object request is built from this base, and its target
  // must start with a single slash.
  core({service_.base_url(endpoint_) + "//"})
      .endpoint_pool()
      .set_current_base_url(service_.base_url(endpoint_) + "//");
  ASSERT_TRUE(update(InstallTarget::executable(program()), false));
  ASSERT_EQ(object_paths().size(), 1u);
  const auto requests = service_.requests();
  const auto get = std::find_if(requests.begin(), requests.end(),
                                [](const auto& r) { return r.path.starts_with("/objects/"); });
  EXPECT_TRUE(get->target.starts_with("/objects/sha256/")) << get->target;
}

TEST_F(UpdateDownloadTest, ABundleIsUnpackedAndSwapped) {
  // The bundle target receives a tar.gz holding a whole .app, which is unpacked and swapped in.
  // The staging folder beside the bundle, here the temporary root, is removed afterwards.
  const fs::path app = temp_.path() / "Tessaron.app";
  write_file(app / "Contents/MacOS/tessaron", "old");
  ts::ReleaseBuilder release("2.0.6");
  release.artifact(ts::app_bundle_tar_gz("Tessaron", "tessaron", "new"),
                   {.kind = ts::pb::ARTIFACT_KIND_APP_BUNDLE, .file_name = "Tessaron.tar.gz"});
  publish(release);
  const auto installed = update(InstallTarget::app_bundle(app));
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(installed->program, app / "Contents/MacOS/tessaron");
  EXPECT_EQ(read_file(app / "Contents/MacOS/tessaron"), "new");
  EXPECT_FALSE(fs::exists(temp_.path() / ".tessaron-update"));
}

TEST(UpdateProgressTest, SerializedCompactly) {
  // The largest 64-bit value must be written in full as an integer.
  EXPECT_EQ(serialize_update_progress({5, 18446744073709551615u}),
            R"({"bytesDone":5,"bytesTotal":18446744073709551615})");
}

}  // namespace
}  // namespace tessaron::core
