// Launcher releases for tests, made with libprotobuf: artifacts with their objects (digests
// computed here for SHA-256 and SHA-1, given for BLAKE3), the CheckUpdate reply signed by a
// TestSigner, and its faulty forms (no release, a bad signature). Header-only, like the
// manifest builder it shares the digest rules with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/api/v1/release.pb.h"
#include "tessaron/testing/manifest_builder.hpp"

namespace tessaron::testing {

struct ArtifactOptions {
  pb::Platform platform = pb::PLATFORM_LINUX;
  pb::ArtifactKind kind = pb::ARTIFACT_KIND_EXECUTABLE;
  pb::HashAlgo algo = pb::HASH_ALGO_SHA256;
  std::string file_name = "tessaron";
  // The raw digest to state; empty: computed (SHA-256 and SHA-1 only).
  std::string digest = {};
  // The size to state instead of the content's.
  std::optional<std::uint64_t> size = std::nullopt;
  bool no_object = false;
  bool no_hash = false;
};

class ReleaseBuilder {
 public:
  explicit ReleaseBuilder(std::string version, std::string notes = "Что нового") {
    release_.set_schema_version(1);
    release_.set_version(std::move(version));
    release_.set_released_at_unix_nanos(1'700'000'000'000'000'000);
    release_.set_notes(std::move(notes));
  }

  ReleaseBuilder& minimum_version(std::string version) {
    release_.set_minimum_version(std::move(version));
    return *this;
  }

  // An artifact whose object holds `content`; kept for put_objects.
  ReleaseBuilder& artifact(std::string content, ArtifactOptions options = {}) {
    const std::string digest =
        options.digest.empty() ? ManifestBuilder::digest_of(content, options.algo) : options.digest;
    add(content.size(), digest, options);
    objects_.push_back({ManifestBuilder::algorithm_name(options.algo), ManifestBuilder::hex(digest),
                        std::move(content)});
    return *this;
  }

  // An artifact read from a file on disk when served (put_objects(FaultyObjects&)).
  ReleaseBuilder& artifact_from_disk(const std::filesystem::path& source,
                                     ArtifactOptions options = {}) {
    const std::string digest = options.digest.empty()
                                   ? ManifestBuilder::digest_of_file(source, options.algo)
                                   : options.digest;
    add(std::filesystem::file_size(source), digest, options);
    objects_.push_back(
        {ManifestBuilder::algorithm_name(options.algo), ManifestBuilder::hex(digest), {}, source});
    return *this;
  }

  pb::LauncherRelease& release() { return release_; }
  const std::vector<BuiltObject>& objects() const { return objects_; }

  pb::CheckUpdateResponse signed_by(const TestSigner& signer) const {
    pb::CheckUpdateResponse response;
    response.set_release(release_.SerializeAsString());
    response.set_signature(signer.sign(response.release()));
    return response;
  }
  Reply reply(const TestSigner& signer) const { return reply_with(signed_by(signer)); }
  // The release with a signature of the right length that no key made.
  Reply badly_signed_reply() const {
    pb::CheckUpdateResponse response;
    response.set_release(release_.SerializeAsString());
    response.set_signature(std::string(64, '\x5a'));
    return reply_with(response);
  }
  // No release published: an empty `release` (with a signature that is never looked at).
  static Reply no_release_reply() {
    pb::CheckUpdateResponse response;
    response.set_signature("not a signature");
    return reply_with(response);
  }

  void put_objects(TestService& service) const {
    for (const auto& object : objects_) {
      service.put_object(object.algorithm, object.digest_hex, object.content);
    }
  }
  void put_objects(FaultyObjects& objects) const {
    for (const auto& object : objects_) {
      if (object.source.empty()) {
        objects.put(object.rel(), object.content);
      } else {
        objects.put_file(object.rel(), object.source);
      }
    }
  }

 private:
  void add(std::uint64_t size, const std::string& digest, const ArtifactOptions& options) {
    pb::LauncherArtifact* artifact = release_.add_artifacts();
    artifact->set_platform(options.platform);
    artifact->set_kind(options.kind);
    artifact->set_file_name(options.file_name);
    if (options.no_object) return;
    artifact->mutable_object()->set_size(options.size.value_or(size));
    if (options.no_hash) return;
    artifact->mutable_object()->mutable_hash()->set_algo(options.algo);
    artifact->mutable_object()->mutable_hash()->set_value(digest);
  }

  pb::LauncherRelease release_;
  std::vector<BuiltObject> objects_;
};

}  // namespace tessaron::testing
