/*
 * Runs whole syncs of the "duskrpg" build against the test service. The Sync fixture makes a
 * CoreState over the temp root, serves a signed manifest and its objects, and runs run_sync,
 * keeping each event as serialized JSON. The tests cover placing, recording and pruning files,
 * resuming after a failed sync, retry versus cancel failures, restoring a file edited through its
 * store link, execute bits, one object named by two algo values, and a linked state folder.
 */
#include <unistd.h>

#include <fstream>
#include <future>

#include "sync_core.hpp"
#include "sync_fixture.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/core/sync/sync_task.hpp"
#include "tessaron/testing/eventually.hpp"
#include "tessaron/testing/manifest_builder.hpp"

namespace tessaron::core {
namespace {

namespace pb = ::tessaron::api::v1;
using K = ts::ObjectFault::Kind;

class Sync : public SyncFixture {
 protected:
  Sync() {
    core_ = sync_test_core(ioc_.get_executor(), temp_.path(), service_.base_url(endpoint_),
                           signer_.public_hex());
    // Points the fixture's store_ at the core's store, so that object_file, part_file and the
    // download context use the folder the sync writes to.
    store_ = core_->object_store_dir();
  }

  // Serves the manifest and its objects.
  void serve(const ts::ManifestBuilder& builder) {
    service_.script_connect(endpoint_, "GetManifest", builder.reply(signer_));
    for (const auto& o : builder.objects()) objects_->put(rel_of(o), o.content);
  }
  // Forms the same algorithm/xx/yy/digest path the store uses, from the manifest's own fields.
  static std::string rel_of(const ts::BuiltObject& o) {
    return o.algorithm + "/" + o.digest_hex.substr(0, 2) + "/" + o.digest_hex.substr(2, 2) + "/" +
           o.digest_hex;
  }

  // The event callback can run on runner threads, hence the lock; events_ is read without it only
  // after run() has returned.
  std::optional<Failure> sync(CancellationToken token = {}) {
    events_.clear();
    SyncEnvironment env{*core_,
                        [this](const SyncEvent& e) {
                          std::lock_guard lock(events_mutex_);
                          events_.push_back(serialize_sync_event(e));
                        },
                        blocking_.get_executor(),
                        {},
                        [](std::uint32_t) { return std::chrono::nanoseconds(0); }};
    return run(run_sync(std::move(env), "duskrpg", std::move(token)));
  }

  std::filesystem::path build_dir() const { return temp_.path() / "games" / "duskrpg"; }
  std::size_t object_requests() const {
    std::size_t n = 0;
    for (const auto& r : service_.requests()) n += r.path.starts_with("/objects/");
    return n;
  }

  ts::TestSigner signer_;
  std::shared_ptr<CoreState> core_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

// With the readme, four files are selected: readme, run.sh, minimap.jar (an option on by default)
// and options.txt; shaders.jar belongs to an option that is off by default.
ts::ManifestBuilder two_options(bool with_readme) {
  ts::ManifestBuilder b;
  if (with_readme) b.file("readme.txt", "read me");
  b.file("bin/run.sh", pattern(70'000, 1), {.executable = true});
  b.file("mods/shaders.jar", pattern(90'000, 2));
  b.file("mods/minimap.jar", pattern(80'000, 3));
  b.file("options.txt", "fov=70", {.policy = pb::FILE_POLICY_USER});
  b.group(ts::feature_group("extras", pb::SELECTION_MODE_MULTI, false,
                            {ts::feature_option("shaders", false, {"mods/shaders.jar"}),
                             ts::feature_option("minimap", true, {"mods/minimap.jar"})}));
  return b;
}

TEST_F(Sync, PlacesTheChosenFilesRecordsThemAndPrunesWhatANewVersionDrops) {
  serve(two_options(true));
  ASSERT_EQ(sync(), std::nullopt);
  const auto dir = build_dir();
  EXPECT_EQ(read_file(dir / "readme.txt"), "read me");
  EXPECT_EQ(read_file(dir / "mods/minimap.jar"), pattern(80'000, 3));
  EXPECT_FALSE(std::filesystem::exists(dir / "mods/shaders.jar"));
  EXPECT_EQ(read_file(dir / "options.txt"), "fov=70");
  EXPECT_EQ(::access((dir / "bin/run.sh").c_str(), X_OK), 0);
  EXPECT_FALSE(is_install_unfinished(dir / ".tessaron"));
  // One record for each of the four files placed.
  EXPECT_EQ(load_installed(dir / ".tessaron/installed.json").size(), 4u);
  ASSERT_GE(events_.size(), 5u);
  EXPECT_EQ(events_.front(), R"({"event":"started"})");
  EXPECT_TRUE(events_[1].find(R"("stage":"planning")") != std::string::npos);
  // Events run started, planning, and then downloading with 0 of 4 files done.
  EXPECT_TRUE(events_[2].find(R"("stage":"downloading","filesDone":0,"filesTotal":4)") !=
              std::string::npos);
  EXPECT_TRUE(events_[events_.size() - 2].find(R"("stage":"done")") != std::string::npos);
  EXPECT_EQ(events_.back(),
            R"({"event":"finished","data":{"downloaded":4,"skipped":0,"pruned":0}})");

  // The next version drops the readme; nothing is downloaded again.
  service_.clear_requests();
  serve(two_options(false));
  ASSERT_EQ(sync(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "readme.txt"));
  // The three kept files already match, so the second sync makes no object request; it skips 3 and
  // prunes the readme.
  EXPECT_EQ(object_requests(), 0u);
  EXPECT_EQ(events_.back(),
            R"({"event":"finished","data":{"downloaded":0,"skipped":3,"pruned":1}})");
}

TEST_F(Sync, AFailedSyncLosesNothingAndTheNextOneFinishesIt) {
  const auto builder = two_options(true);
  serve(builder);
  // run.sh breaks off mid-body and is then refused outright: the sync fails.
  const auto& run_sh = builder.objects()[1];
  // The first request breaks off after 20,000 bytes and the resumption is refused with 403, which
  // the sync reports as a failure without retry.
  objects_->script(rel_of(run_sh), {{K::ResetAfter, 0, 20'000}, {K::Status, 403}});
  auto failure = sync();
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->retry);
  EXPECT_TRUE(is_install_unfinished(build_dir() / ".tessaron"));
  EXPECT_FALSE(std::filesystem::exists(build_dir() / ".tessaron/installed.json"));
  EXPECT_TRUE(events_.back().starts_with(R"({"event":"failed")"));
  EXPECT_EQ(part_length(store_ / (rel_of(run_sh) + ".part")), 20'000u);

  // Objects already in the store after the failure; the second sync must not request any of them.
  std::set<std::string> stored;
  for (const auto& o : builder.objects()) {
    if (std::filesystem::exists(store_ / rel_of(o))) stored.insert("/objects/" + rel_of(o));
  }
  service_.clear_requests();
  ASSERT_EQ(sync(), std::nullopt);
  for (const auto& r : service_.requests()) {
    if (!r.path.starts_with("/objects/")) continue;
    EXPECT_FALSE(stored.contains(r.path)) << "downloaded twice: " << r.path;
    if (r.path == "/objects/" + rel_of(run_sh)) {
      // The resumption starts where the part file ended.
      EXPECT_EQ(r.header("Range"), "bytes=20000-");
    }
  }
  EXPECT_EQ(read_file(build_dir() / "bin/run.sh"), pattern(70'000, 1));
  EXPECT_FALSE(is_install_unfinished(build_dir() / ".tessaron"));
}

TEST_F(Sync, TransportFailureAsksForARetryAndCancelDoesNot) {
  const auto builder = two_options(true);
  serve(builder);
  // Six 503 answers in a row for the readme object.
  objects_->script(rel_of(builder.objects()[0]), std::vector<ts::ObjectFault>(6, {K::Status, 503}));
  auto failure = sync();
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, (Failure{std::string(kSyncRetryText), true}));

  objects_->script(rel_of(builder.objects()[0]), {{K::StallAfterHead}});
  CancellationToken token;
  // The cancel runs on its own thread because sync() blocks this one; it waits until the stalled
  // object has been requested.
  auto canceller = std::async(std::launch::async, [&] {
    EXPECT_TRUE(ts::eventually([&] {
      return objects_->requests(rel_of(builder.objects()[0])) != 0;
    })) << "no request came";
    token.cancel();
  });
  failure = sync(token);
  canceller.get();
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, (Failure{user_error_text(CoreError::cancelled()), false}));
  EXPECT_EQ(events_.back(),
            serialize_sync_event(SyncFailed{user_error_text(CoreError::cancelled())}));
  // A cancelled sync leaves the build marked unfinished.
  EXPECT_TRUE(is_install_unfinished(build_dir() / ".tessaron"));
}

// Returns the paths of every file under `dir` whose name starts with ".tes-".
std::vector<std::string> temporaries_under(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename().native().starts_with(".tes-")) out.push_back(e.path().string());
  }
  return out;
}

TEST_F(Sync, AManagedFileEditedInPlaceThroughItsLinkIsRestoredAndTheStoreMended) {
  const std::string content = pattern(50'000, 7);
  ts::ManifestBuilder b;
  b.file("mods/core.jar", content);
  serve(b);
  ASSERT_EQ(sync(), std::nullopt);
  const auto target = build_dir() / "mods/core.jar";
  const auto object = store_ / rel_of(b.objects()[0]);
  // The player makes the file writable and changes one byte of it where it lies: the store
  // object is the same inode.
  std::filesystem::permissions(target, std::filesystem::perms(0644));
  {
    std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    // XOR with 0x5a always changes the byte, so the file no longer matches its object.
    f.put(static_cast<char>(content[100] ^ 0x5a));
  }
  ASSERT_EQ(sync(), std::nullopt);
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(read_file(object), content);
  // The repair leaves no ".tes-" temporaries in the build folder.
  EXPECT_EQ(temporaries_under(build_dir()), std::vector<std::string>{});
}

TEST_F(Sync, AnUnchangedFileTakesTheExecuteBitOfANewVersion) {
  // The second pass serves the same content with the execute bit set, so only the bit changes.
  for (const bool executable : {false, true}) {
    ts::ManifestBuilder b;
    b.file("bin/tool", pattern(1'000, 9), {.executable = executable});
    b.file("lib/tool.jar", pattern(1'000, 10), {.executable = executable});
    serve(b);
    ASSERT_EQ(sync(), std::nullopt);
  }
  EXPECT_EQ(::access((build_dir() / "bin/tool").c_str(), X_OK), 0);
  EXPECT_EQ(::access((build_dir() / "lib/tool.jar").c_str(), X_OK), 0);
}

TEST_F(Sync, OneObjectNamedByTwoBlake3AlgoValuesIsDownloadedOnce) {
  const std::string content = pattern(300'000, 11);
  const auto d = described("a", content, 1);
  // The raw BLAKE3 digest bytes, given to both entries so that both name the same store path.
  const std::string digest(d.hash.begin(), d.hash.end());
  ts::ManifestBuilder b;
  b.file("a.bin", content, {.algo = pb::HASH_ALGO_UNSPECIFIED, .digest = digest});
  b.file("b.bin", content, {.algo = pb::HASH_ALGO_BLAKE3, .digest = digest});
  serve(b);
  ASSERT_EQ(sync(), std::nullopt);
  // Both algo values lead to one store path, so the object is fetched once.
  EXPECT_EQ(objects_->requests(rel(d)), 1u);
  EXPECT_EQ(read_file(build_dir() / "a.bin"), content);
  EXPECT_EQ(read_file(build_dir() / "b.bin"), content);
}

TEST_F(Sync, NeverWritesTheRecordOrMarkerThroughALinkedStateFolder) {
  const auto other = temp_.path() / "games" / "other" / ".tessaron";
  std::filesystem::create_directories(other);
  write_file(other / "installed.json", "{}");
  std::filesystem::create_directories(build_dir());
  // The build's state folder is a link into another build's state folder.
  std::filesystem::create_directory_symlink(other, build_dir() / ".tessaron");
  ts::ManifestBuilder b;
  b.file("a.txt", "a");
  serve(b);
  // The sync fails, and the linked folder keeps its record and gains no marker or temporary
  // record.
  EXPECT_TRUE(sync().has_value());
  EXPECT_EQ(read_file(other / "installed.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(other / "unfinished"));
  EXPECT_FALSE(std::filesystem::exists(other / "installed.json.tmp"));
}

}  // namespace
}  // namespace tessaron::core
