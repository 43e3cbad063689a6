// Signed build manifests for tests, made with libprotobuf: files with their objects (digests
// computed here), feature groups, the launch fields, and the GetManifest reply signed with a
// TestSigner. Header-only: a test that includes it links tessaron_proto_ref and OpenSSL.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/api/v1/manifest.pb.h"
#include "tessaron/testing/object_faults.hpp"
#include "tessaron/testing/proto_reply.hpp"
#include "tessaron/testing/test_service.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::testing {

namespace pb = ::tessaron::api::v1;

// An option of a feature group; `groups` are the groups nested under it.
inline pb::FeatureOption feature_option(std::string id, bool default_enabled = false,
                                        std::vector<std::string> files = {},
                                        std::vector<pb::FeatureGroup> groups = {}) {
  pb::FeatureOption option;
  option.set_id(id);
  option.set_title("Option " + id);
  option.set_default_enabled(default_enabled);
  for (auto& file : files) option.add_files(std::move(file));
  for (auto& group : groups) *option.add_groups() = std::move(group);
  return option;
}

inline pb::FeatureGroup feature_group(std::string id, pb::SelectionMode selection, bool required,
                                      std::vector<pb::FeatureOption> options) {
  pb::FeatureGroup group;
  group.set_id(id);
  group.set_title("Group " + id);
  group.set_selection(selection);
  group.set_required(required);
  for (auto& option : options) *group.add_options() = std::move(option);
  return group;
}

// One object of the store as the test service serves it.
struct BuiltObject {
  std::string algorithm;  // "sha256", "sha1", "blake3"
  std::string digest_hex;
  std::string content;
  std::filesystem::path source = {};  // when set, the content is this file's

  // "{algorithm}/{aa}/{bb}/{hex}"
  std::string rel() const {
    return algorithm + "/" + digest_hex.substr(0, 2) + "/" + digest_hex.substr(2, 2) + "/" +
           digest_hex;
  }
};

struct FileOptions {
  bool executable = false;
  pb::FilePolicy policy = pb::FILE_POLICY_MANAGED;
  pb::HashAlgo algo = pb::HASH_ALGO_SHA256;
  // The raw digest to record; empty: computed here (SHA-256 and SHA-1 only, so a BLAKE3 file
  // or a deliberately wrong digest gives its own).
  std::string digest = {};
};

struct LaunchFields {
  std::vector<std::string> jvm_args = {};
  std::vector<std::string> game_args = {};
  std::vector<std::string> classpath = {};
  std::vector<std::string> classpath_exclude = {};
  std::string main_class = {};
};

class ManifestBuilder {
 public:
  explicit ManifestBuilder(std::string modpack = "duskrpg", std::string version = "1.0") {
    manifest_.set_schema_version(1);
    manifest_.set_modpack(std::move(modpack));
    manifest_.set_version(std::move(version));
  }

  // A file whose object holds `content`; the object is kept for put_objects.
  ManifestBuilder& file(std::string path, std::string content, FileOptions options = {}) {
    const std::string digest =
        options.digest.empty() ? digest_of(content, options.algo) : options.digest;
    add_entry(std::move(path), content.size(), digest, options);
    objects_.push_back({algorithm_name(options.algo), hex(digest), std::move(content)});
    return *this;
  }

  // A file whose object is the file `source` on disk, hashed here a block at a time and never
  // held in memory; served with put_objects(FaultyObjects&).
  ManifestBuilder& file_from_disk(std::string path, const std::filesystem::path& source,
                                  FileOptions options = {}) {
    const std::uint64_t size = std::filesystem::file_size(source);
    const std::string digest =
        options.digest.empty() ? digest_of_file(source, options.algo) : options.digest;
    add_entry(std::move(path), size, digest, options);
    objects_.push_back({algorithm_name(options.algo), hex(digest), {}, source});
    return *this;
  }

  ManifestBuilder& group(pb::FeatureGroup group) {
    *manifest_.mutable_features()->add_groups() = std::move(group);
    return *this;
  }

  ManifestBuilder& launch(LaunchFields fields) {
    for (auto& a : fields.jvm_args) manifest_.add_jvm_args(std::move(a));
    for (auto& a : fields.game_args) manifest_.add_game_args(std::move(a));
    for (auto& c : fields.classpath) manifest_.add_classpath(std::move(c));
    for (auto& c : fields.classpath_exclude) manifest_.add_classpath_exclude(std::move(c));
    manifest_.set_main_class(std::move(fields.main_class));
    return *this;
  }

  // For the fields the builder has no step for.
  pb::Manifest& manifest() { return manifest_; }
  const std::vector<BuiltObject>& objects() const { return objects_; }

  pb::GetManifestResponse signed_by(const TestSigner& signer) const {
    pb::GetManifestResponse response;
    response.set_manifest(manifest_.SerializeAsString());
    response.set_signature(signer.sign(response.manifest()));
    return response;
  }
  Reply reply(const TestSigner& signer) const { return reply_with(signed_by(signer)); }

  void put_objects(TestService& service) const {
    for (const auto& object : objects_) {
      if (!object.source.empty()) {
        throw std::logic_error("serve objects from disk with put_objects(FaultyObjects&)");
      }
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

  static std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
    return out;
  }

  // The digest rules the release builder shares.
  static std::string algorithm_name(pb::HashAlgo algo) {
    if (algo == pb::HASH_ALGO_SHA256) return "sha256";
    return algo == pb::HASH_ALGO_SHA1 ? "sha1" : "blake3";
  }

  static std::string digest_of(const std::string& content, pb::HashAlgo algo) {
    return digest_with(algo, [&content](EVP_MD_CTX* ctx) {
      return EVP_DigestUpdate(ctx, content.data(), content.size()) == 1;
    });
  }

  static std::string digest_of_file(const std::filesystem::path& source, pb::HashAlgo algo) {
    return digest_with(algo, [&source](EVP_MD_CTX* ctx) {
      std::ifstream in(source, std::ios::binary);
      std::vector<char> block(std::size_t{1} << 20);
      while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(in.gcount())) != 1)
          return false;
      }
      return in.eof();
    });
  }

  template <class Feed>
  static std::string digest_with(pb::HashAlgo algo, const Feed& feed) {
    if (algo != pb::HASH_ALGO_SHA256 && algo != pb::HASH_ALGO_SHA1) {
      throw std::invalid_argument("give the digest of a BLAKE3 file in FileOptions::digest");
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const EVP_MD* md = algo == pb::HASH_ALGO_SHA1 ? EVP_sha1() : EVP_sha256();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && feed(ctx) &&
                    EVP_DigestFinal_ex(ctx, out, &size) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<const char*>(out), size);
  }

 private:
  void add_entry(std::string path, std::uint64_t size, const std::string& digest,
                 const FileOptions& options) {
    pb::ManifestFile* file = manifest_.add_files();
    file->set_path(std::move(path));
    file->set_executable(options.executable);
    file->set_policy(options.policy);
    file->mutable_object()->set_size(size);
    file->mutable_object()->mutable_hash()->set_algo(options.algo);
    file->mutable_object()->mutable_hash()->set_value(digest);
    manifest_.set_total_size(manifest_.total_size() + size);
  }

  pb::Manifest manifest_;
  std::vector<BuiltObject> objects_;
};

}  // namespace tessaron::testing
