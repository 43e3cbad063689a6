// A sync process killed with SIGKILL in the middle of its downloads, then a second sync that
// finishes the build: nothing the first one had persisted is downloaded again, and the object it
// was writing resumes from its partial file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "sync_core.hpp"
#include "sync_fixture.hpp"
#include "tessaron/core/sync/sync_task.hpp"
#include "tessaron/testing/manifest_builder.hpp"

namespace tessaron::core {
namespace {

using K = ts::ObjectFault::Kind;

// Names of the environment variables through which the parent passes the child its build folder,
// service base URL and trusted key; the folder variable being set is also what tells the Child
// test that it was started by the parent.
constexpr const char* kChildFolder = "TESSARON_KILLED_SYNC_FOLDER";
constexpr const char* kChildBase = "TESSARON_KILLED_SYNC_BASE";
constexpr const char* kChildKey = "TESSARON_KILLED_SYNC_KEY";

class KilledSync : public SyncFixture {
 protected:
  // Builds a core rooted at `folder` on this fixture's io_context, so the parent and the exec'd
  // child can each make one over the same folder.
  std::shared_ptr<CoreState> make_core(const std::filesystem::path& folder, std::string base,
                                       std::string key) {
    return sync_test_core(ioc_.get_executor(), folder, std::move(base), std::move(key));
  }
  // Runs one sync of "duskrpg" and blocks until it ends; it returns the failure, or nullopt on
  // success. Events are dropped, and the pause between retries is zero, so retries follow each
  // other at once.
  std::optional<Failure> sync(CoreState& core) {
    SyncEnvironment env{core,
                        [](const SyncEvent&) {},
                        blocking_.get_executor(),
                        {},
                        [](std::uint32_t) { return std::chrono::nanoseconds(0); }};
    return run(run_sync(std::move(env), "duskrpg", {}));
  }
};

// The process the parent kills: a sync that never ends on its own.
TEST_F(KilledSync, Child) {
  const char* folder = std::getenv(kChildFolder);
  // In an ordinary run of the test binary the variable is unset and this test skips; the parent
  // sets it only for the exec'd child.
  if (folder == nullptr) GTEST_SKIP() << "runs only as the child of KilledSync.SecondSyncFinishes";
  // Base and key are read unchecked because the parent sets all three variables together.
  auto core = make_core(folder, std::getenv(kChildBase), std::getenv(kChildKey));
  (void)sync(*core);
  // Reaching this line means the sync returned on its own, which the stall scripted on c.jar is
  // there to prevent.
  FAIL() << "the sync ended before it was killed";
}

// The parent runs the first sync in a child process so that it can kill that sync at a known
// point. It then runs the second sync itself, over the same folder.
TEST_F(KilledSync, SecondSyncFinishes) {
  // A fixed seed gives the same signer, and so the same public key, in the parent and in the
  // manifest reply.
  const std::array<std::uint8_t, 32> seed{7, 7, 7};
  const ts::TestSigner signer(seed);
  ts::ManifestBuilder builder;
  // a.jar and b.jar are small enough to finish, and c.jar's 200,000 bytes leave room for a break
  // at 50,000.
  builder.file("a.jar", pattern(60'000, 1))
      .file("b.jar", pattern(70'000, 2))
      .file("c.jar", pattern(200'000, 3));
  service_.script_connect(endpoint_, "GetManifest", builder.reply(signer));
  std::vector<std::string> rels;
  // Each object's store path is algorithm/first two hex digits/next two/full digest, the layout
  // the gates below look for under `store`.
  for (const auto& o : builder.objects()) {
    rels.push_back(o.algorithm + "/" + o.digest_hex.substr(0, 2) + "/" + o.digest_hex.substr(2, 2) +
                   "/" + o.digest_hex);
    objects_->put(rels.back(), o.content);
  }
  // c.jar breaks off after 50,000 bytes, and its resumption hangs until the kill.
  objects_->script(rels[2], {{K::ResetAfter, 0, 50'000}, {K::StallAfterHead}});

  const std::filesystem::path folder = temp_.path() / "killed";
  std::filesystem::create_directories(folder);
  // The parent's own core over the same folder gives the store path for the gates and runs the
  // second sync after the kill.
  auto core = make_core(folder, service_.base_url(endpoint_), signer.public_hex());
  const std::filesystem::path store = core->object_store_dir();

  // Everything the child needs is made before the fork; after it only exec runs.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // This is the child's whole environment, since execve passes nothing else; TMPDIR points into
  // the test folder.
  std::vector<std::string> env_text = {std::string(kChildFolder) + "=" + folder.string(),
                                       std::string(kChildBase) + "=" + service_.base_url(endpoint_),
                                       std::string(kChildKey) + "=" + signer.public_hex(),
                                       "TMPDIR=" + folder.string()};
  // Makes the exec'd binary run only the Child test.
  const std::string filter = "--gtest_filter=KilledSync.Child";
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()),
                             nullptr};
  std::vector<char*> envp;
  // envp and argv point into the buffers of env_text, exe and filter, so those strings must stay
  // unchanged until execve.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // On a failed fork the result is -1 and the assertion ends the test with no child to reap.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Gates: the two small objects are stored and c.jar's second request has arrived.
  const auto stored = [&](std::size_t i) { return std::filesystem::exists(store / rels[i]); };
  // The gate wait gives up after 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The second request for c.jar is the resumption after the reset at 50,000 bytes, and it then
  // stalls, so at this point the part file holds exactly those 50,000 bytes.
  while (!(stored(0) && stored(1) && objects_->requests(rels[2]) >= 2)) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs; any other value means it has ended and
    // the gates can never be reached.
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child ended early";
    // The child is killed and reaped before the failure, so that no process outlives the test.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the sync never reached its gates";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A normal exit here would mean the child ended on its own rather than by the kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(is_install_unfinished(folder / "games/duskrpg/.tessaron"));
  EXPECT_EQ(part_length(part_path(store / rels[2])), 50'000u);

  // Dropping the first run's requests leaves only those of the second sync to check.
  service_.clear_requests();
  ASSERT_EQ(sync(*core), std::nullopt);
  std::vector<std::pair<std::string, std::optional<std::string>>> requests;
  for (const auto& r : service_.requests()) {
    if (r.path.starts_with("/objects/")) requests.emplace_back(r.path, r.header("Range"));
  }
  // The only object request is c.jar's, resumed at byte 50,000; a.jar and b.jar, already stored,
  // are not fetched again.
  EXPECT_EQ(requests, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                          {"/objects/" + rels[2], "bytes=50000-"}}));
  EXPECT_EQ(read_file(folder / "games/duskrpg/c.jar"), pattern(200'000, 3));
  EXPECT_FALSE(is_install_unfinished(folder / "games/duskrpg/.tessaron"));
}

}  // namespace
}  // namespace tessaron::core
