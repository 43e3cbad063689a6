// The service's side of the machine check, for integration tests: GetChallenge hands out fresh
// nonces, and ReportMachine accepts a report only when it carries a nonce that was handed out
// (each once) and a signature by its own public key over the signed bytes, which this helper
// rebuilds on its own from the libprotobuf decoding and checks with OpenSSL (Ed25519, or
// ECDSA P-256 over SHA-256). Header-only: a test that includes it links tessaron_proto_ref.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/testing/proto_reply.hpp"
#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

// The signed bytes of a report: the domain tag "tessaron.machine.v1" and a zero byte, the
// schema version, the signals (kind, digest length, digest), the flags, the platform, the
// timestamp and the nonce, integers little-endian.
inline std::string machine_report_signed_bytes(const tessaron::machine::v1::MachineReport& r) {
  std::string out("tessaron.machine.v1\0", 20);
  const auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  u32(r.schema_version());
  u32(static_cast<std::uint32_t>(r.signals_size()));
  for (const auto& signal : r.signals()) {
    u32(static_cast<std::uint32_t>(signal.kind()));
    u32(static_cast<std::uint32_t>(signal.digest().size()));
    out += signal.digest();
  }
  u32(static_cast<std::uint32_t>(r.flags_size()));
  for (const int flag : r.flags()) u32(static_cast<std::uint32_t>(flag));
  u32(static_cast<std::uint32_t>(r.platform()));
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((r.timestamp_unix_nanos() >> (8 * i)) & 0xff));
  }
  u32(static_cast<std::uint32_t>(r.nonce().size()));
  out += r.nonce();
  return out;
}

// Whether `signature` verifies `message` under the DER SubjectPublicKeyInfo `public_key`.
inline bool verify_machine_signature(const std::string& public_key, const std::string& message,
                                     const std::string& signature) {
  const auto* der = reinterpret_cast<const unsigned char*>(public_key.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_PUBKEY(nullptr, &der, static_cast<long>(public_key.size())), &EVP_PKEY_free);
  if (!key ||
      der != reinterpret_cast<const unsigned char*>(public_key.data()) + public_key.size()) {
    return false;
  }
  // Ed25519 signs the message itself; ECDSA signs its SHA-256.
  const EVP_MD* md = EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

class MachineCheckService {
 public:
  // Serves GetChallenge and ReportMachine on the endpoint.
  void install(TestService& service, std::size_t endpoint) {
    service.handle(endpoint, "POST", connect_path("GetChallenge"),
                   [this](const RecordedRequest&) { return challenge(); });
    service.handle(endpoint, "POST", connect_path("ReportMachine"),
                   [this](const RecordedRequest& request) { return report(request); });
  }

  // The reports accepted so far, in order.
  std::vector<tessaron::machine::v1::MachineReport> accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Why reports were refused, in order.
  std::vector<std::string> refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
  }

 private:
  Reply challenge() {
    std::string nonce(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size()));
    {
      std::lock_guard lock(mutex_);
      issued_.insert(nonce);
    }
    tessaron::api::v1::GetChallengeResponse response;
    response.set_nonce(nonce);
    response.set_report_schema_version(1);
    return reply_with(response);
  }

  Reply report(const RecordedRequest& request) {
    const auto parsed = parse_body<tessaron::api::v1::ReportMachineRequest>(request);
    std::lock_guard lock(mutex_);
    const auto refuse = [this](std::string why) {
      refusals_.push_back(why);
      return connect_error(403, "permission_denied", why);
    };
    if (!parsed) return refuse("report does not decode");
    const auto& report = parsed->machine_report();
    if (issued_.erase(report.nonce()) != 1) return refuse("nonce was not issued");
    if (report.public_key().empty() || report.signature().empty()) return refuse("unsigned");
    if (!verify_machine_signature(report.public_key(), machine_report_signed_bytes(report),
                                  report.signature())) {
      return refuse("bad signature");
    }
    accepted_.push_back(report);
    tessaron::api::v1::ReportMachineResponse response;
    auto* verdict = response.mutable_verdict();
    verdict->set_machine_id("machine-" + std::to_string(accepted_.size()));
    verdict->set_first_seen(accepted_.size() == 1);
    verdict->set_machine_ticket("ticket-" + std::to_string(accepted_.size()));
    return reply_with(response);
  }

  mutable std::mutex mutex_;
  std::set<std::string> issued_;
  std::vector<tessaron::machine::v1::MachineReport> accepted_;
  std::vector<std::string> refusals_;
};

}  // namespace tessaron::testing
