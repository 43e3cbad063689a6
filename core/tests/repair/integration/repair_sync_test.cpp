// A build synced from the test service, damaged, checked and discarded, then synced again:
// the next sync downloads exactly the discarded objects and the build verifies clean.
#include "sync/integration/sync_core.hpp"
#include "sync/integration/sync_fixture.hpp"
#include "tessaron/core/repair/verify.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/core/sync/sync_task.hpp"
#include "tessaron/testing/manifest_builder.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;

// Gives each test a core that talks to the scripted test service. The constructor scripts a signed
// three-file manifest as the GetManifest reply. It also serves each file's content at
// algorithm/aa/bb/digest, where aa and bb are the first two pairs of hex digits of the digest.
class RepairAndSync : public SyncFixture {
 protected:
  RepairAndSync() {
    // The core trusts signer_'s public key, so the manifest that builder.reply signs with the same
    // signer is accepted.
    core_ = sync_test_core(ioc_.get_executor(), temp_.path(), service_.base_url(endpoint_),
                           signer_.public_hex());
    store_ = core_->object_store_dir();
    ts::ManifestBuilder builder;
    builder.file("mods/core.jar", pattern(300'000, 1))
        .file("mods/extra.jar", pattern(200'000, 2))
        .file("config/game.cfg", pattern(5'000, 3));
    service_.script_connect(endpoint_, "GetManifest", builder.reply(signer_));
    for (const auto& o : builder.objects()) {
      objects_->put(o.algorithm + "/" + o.digest_hex.substr(0, 2) + "/" +
                        o.digest_hex.substr(2, 2) + "/" + o.digest_hex,
                    o.content);
    }
  }

  std::optional<Failure> sync() {
    // Sync events are ignored, and every retry attempt waits zero nanoseconds, so retries never
    // slow the test.
    SyncEnvironment env{*core_,
                        [](const SyncEvent&) {},
                        blocking_.get_executor(),
                        {},
                        [](std::uint32_t) { return std::chrono::nanoseconds(0); }};
    return run(run_sync(std::move(env), "duskrpg", CancellationToken()));
  }
  std::size_t object_requests() const {
    std::size_t n = 0;
    // Counts object downloads by path prefix; each matching request adds the bool's 1.
    for (const auto& r : service_.requests()) n += r.path.starts_with("/objects/");
    return n;
  }
  // Verifies the build in the given mode and discards the broken files together with their store
  // objects. The result is the number of files discarded.
  Result<std::uint64_t> repair(VerifyMode mode) {
    return run(verify_and_discard_job(blocking_.get_executor(), build_dir(),
                                      build_dir() / ".tessaron", store_, mode));
  }
  fs::path build_dir() const { return temp_.path() / "games" / "duskrpg"; }

  ts::TestSigner signer_;
  std::shared_ptr<CoreState> core_;
};

TEST_F(RepairAndSync, DiscardedFilesComeBackWithTheNextSync) {
  ASSERT_EQ(sync(), std::nullopt);
  // A freshly synced build has nothing to discard.
  EXPECT_EQ(repair(VerifyMode::Full), 0u);
  const std::size_t first_downloads = object_requests();
  // One download per manifest file: three.
  EXPECT_EQ(first_downloads, 3u);

  // One file truncated, one made writable and edited in place (which edits its object too).
  fs::resize_file(build_dir() / "mods/core.jar", 1000);
  const fs::path cfg = build_dir() / "config/game.cfg";
  fs::permissions(cfg, fs::perms(0644));
  ts::write_file(cfg, pattern(5'000, 4));
  // Both damaged files are listed, in path order.
  EXPECT_EQ(run(verify_full_job(blocking_.get_executor(), build_dir(), build_dir() / ".tessaron")),
            (BrokenList{"config/game.cfg", "mods/core.jar"}));

  EXPECT_EQ(repair(VerifyMode::Full), 2u);
  ASSERT_EQ(sync(), std::nullopt);
  // The untouched extra.jar object is still in the store, so the second sync downloads 2 objects
  // and not 3.
  EXPECT_EQ(object_requests() - first_downloads, 2u) << "only the discarded objects";
  EXPECT_EQ(run(verify_full_job(blocking_.get_executor(), build_dir(), build_dir() / ".tessaron")),
            BrokenList{});
  // The truncated file comes back with its original bytes.
  EXPECT_EQ(ts::read_file(build_dir() / "mods/core.jar"), pattern(300'000, 1));
}

}  // namespace
}  // namespace tessaron::core
