// The TPM machine key: an ECDSA P-256 signing key that never leaves the TPM. It is a primary
// key of the owner hierarchy made from a fixed template, so the same TPM always gives back
// the same key and nothing has to be kept in the TPM between runs. Reached in-process through
// the TSS's enhanced system API (ESAPI); no TPM tool is started.
#include <openssl/sha.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_tctildr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "tessaron/core/identity/machine_key.hpp"
#include "tessaron/core/service/secrets.hpp"

namespace tessaron::core {
namespace {

constexpr std::string_view kDefaultTcti = "device:/dev/tpmrm0";

// RFC 5480: SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (04 X Y) }.
constexpr std::uint8_t kP256DerPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// One conversation with the TPM at a time: a simulator's socket serves one client, and the
// key is made anew by every operation anyway.
std::mutex& tpm_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The TCTI, the ESAPI context and the key handle of one operation, released in reverse.
class TpmSession {
 public:
  TpmSession() = default;
  TpmSession(const TpmSession&) = delete;
  TpmSession& operator=(const TpmSession&) = delete;
  ~TpmSession() {
    if (esys_ && key_ != ESYS_TR_NONE) (void)Esys_FlushContext(esys_, key_);
    if (esys_) Esys_Finalize(&esys_);
    if (tcti_) Tss2_TctiLdr_Finalize(&tcti_);
  }

  // Connects and makes the launcher's primary key; false on any failure.
  bool open(const std::string& conf, TPM2B_PUBLIC** public_area) {
    // A missing device node or one we may not open is simply no TPM; asking the loader would
    // only add its complaints to the standard error.
    if (conf.starts_with("device:")) {
      const std::string device = conf.substr(7);
      if (::access(device.empty() ? "/dev/tpmrm0" : device.c_str(), R_OK | W_OK) != 0) {
        return false;
      }
    }
    if (Tss2_TctiLdr_Initialize(conf.c_str(), &tcti_) != TSS2_RC_SUCCESS) return false;
    if (Esys_Initialize(&esys_, tcti_, nullptr) != TSS2_RC_SUCCESS) return false;

    const TPM2B_PUBLIC in_public = key_template();
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_DATA outside{};
    const TPML_PCR_SELECTION pcrs{};
    return Esys_CreatePrimary(esys_, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                              &sensitive, &in_public, &outside, &pcrs, &key_, public_area, nullptr,
                              nullptr, nullptr) == TSS2_RC_SUCCESS;
  }

  ESYS_CONTEXT* esys() const { return esys_; }
  ESYS_TR key() const { return key_; }

 private:
  // An unrestricted ECDSA/SHA-256 signing key on P-256 whose `unique` field is the SHA-256 of
  // "<application identifier>.machine": the TPM derives the same key from it every time.
  static TPM2B_PUBLIC key_template() {
    TPM2B_PUBLIC in{};
    TPMT_PUBLIC& area = in.publicArea;
    area.type = TPM2_ALG_ECC;
    area.nameAlg = TPM2_ALG_SHA256;
    area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                            TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                            TPMA_OBJECT_SIGN_ENCRYPT;
    TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
    ecc.symmetric.algorithm = TPM2_ALG_NULL;
    ecc.scheme.scheme = TPM2_ALG_ECDSA;
    ecc.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    ecc.curveID = TPM2_ECC_NIST_P256;
    ecc.kdf.scheme = TPM2_ALG_NULL;
    const std::string name = std::string(kKeyringService) + ".machine";
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(),
           area.unique.ecc.x.buffer);
    area.unique.ecc.x.size = SHA256_DIGEST_LENGTH;
    return in;
  }

  TSS2_TCTI_CONTEXT* tcti_ = nullptr;
  ESYS_CONTEXT* esys_ = nullptr;
  ESYS_TR key_ = ESYS_TR_NONE;
};

template <class T>
struct EsysFree {
  void operator()(T* p) const { Esys_Free(p); }
};
template <class T>
using EsysPtr = std::unique_ptr<T, EsysFree<T>>;

// Exactly 32 bytes: a longer number keeps its last 32 bytes, a shorter one gets zeros in front.
std::array<std::uint8_t, 32> coordinate(const TPM2B_ECC_PARAMETER& value) {
  std::array<std::uint8_t, 32> out{};
  const std::size_t size = std::min<std::size_t>(value.size, sizeof value.buffer);
  const std::size_t take = std::min<std::size_t>(size, out.size());
  std::copy(value.buffer + size - take, value.buffer + size, out.end() - take);
  return out;
}

// A DER element with a one-byte length (every part here is shorter than 128 bytes) whose
// content is `first` followed by `second`.
KeyBytes der_element(std::uint8_t tag, std::span<const std::uint8_t> first,
                     std::span<const std::uint8_t> second) {
  KeyBytes out(2 + first.size() + second.size());
  out[0] = tag;
  out[1] = static_cast<std::uint8_t>(first.size() + second.size());
  std::copy(first.begin(), first.end(), out.begin() + 2);
  std::copy(second.begin(), second.end(),
            out.begin() + 2 + static_cast<std::ptrdiff_t>(first.size()));
  return out;
}

}  // namespace

std::string machine_key_tcti(const MachineKeyPlaces& places) {
  if (places.tcti) return *places.tcti;
  const char* env = std::getenv("TSS2_TCTI");
  return env && *env ? std::string(env) : std::string(kDefaultTcti);
}

std::optional<EcPoint> tpm_public_point(const std::string& tcti) {
  std::lock_guard lock(tpm_mutex());
  TpmSession session;
  TPM2B_PUBLIC* raw_public = nullptr;
  const bool opened = session.open(tcti, &raw_public);
  const EsysPtr<TPM2B_PUBLIC> public_area(raw_public);
  if (!opened || !public_area) return std::nullopt;
  const TPMS_ECC_POINT& q = public_area->publicArea.unique.ecc;
  if (q.x.size == 0 || q.y.size == 0) return std::nullopt;
  EcPoint point{};
  const auto x = coordinate(q.x);
  const auto y = coordinate(q.y);
  std::copy(x.begin(), x.end(), point.begin());
  std::copy(y.begin(), y.end(), point.begin() + 32);
  return point;
}

KeyBytes tpm_public_key_der(const EcPoint& point) {
  KeyBytes der(sizeof kP256DerPrefix + point.size());
  std::copy(std::begin(kP256DerPrefix), std::end(kP256DerPrefix), der.begin());
  std::copy(point.begin(), point.end(), der.begin() + sizeof kP256DerPrefix);
  return der;
}

std::optional<KeyBytes> tpm_sign(const std::string& tcti, std::span<const std::uint8_t> message) {
  TPM2B_DIGEST digest{};
  digest.size = SHA256_DIGEST_LENGTH;
  SHA256(message.data(), message.size(), digest.buffer);

  std::lock_guard lock(tpm_mutex());
  TpmSession session;
  TPM2B_PUBLIC* raw_public = nullptr;
  const bool opened = session.open(tcti, &raw_public);
  const EsysPtr<TPM2B_PUBLIC> public_area(raw_public);
  if (!opened) return std::nullopt;

  TPMT_SIG_SCHEME scheme{};
  scheme.scheme = TPM2_ALG_ECDSA;
  scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  // The digest was not made by the TPM, which an unrestricted key does not need.
  TPMT_TK_HASHCHECK validation{};
  validation.tag = TPM2_ST_HASHCHECK;
  validation.hierarchy = TPM2_RH_NULL;
  TPMT_SIGNATURE* raw_signature = nullptr;
  if (Esys_Sign(session.esys(), session.key(), ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                &digest, &scheme, &validation, &raw_signature) != TSS2_RC_SUCCESS) {
    return std::nullopt;
  }
  const EsysPtr<TPMT_SIGNATURE> signature(raw_signature);
  if (!signature || signature->sigAlg != TPM2_ALG_ECDSA) return std::nullopt;
  const TPMS_SIGNATURE_ECC& ecdsa = signature->signature.ecdsa;
  // r and s are numbers below the group order: at most 32 bytes each.
  if (ecdsa.signatureR.size > 32 || ecdsa.signatureS.size > 32) return std::nullopt;
  return ecdsa_signature_der(std::span(ecdsa.signatureR.buffer, ecdsa.signatureR.size),
                             std::span(ecdsa.signatureS.buffer, ecdsa.signatureS.size));
}

KeyBytes der_integer(std::span<const std::uint8_t> value) {
  std::size_t first = 0;
  while (first < value.size() && value[first] == 0) ++first;
  KeyBytes body;
  if (first == value.size()) {
    body.push_back(0);
  } else {
    if (value[first] & 0x80) body.push_back(0);
    body.insert(body.end(), value.begin() + static_cast<std::ptrdiff_t>(first), value.end());
  }
  return der_element(0x02, body, {});
}

KeyBytes ecdsa_signature_der(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
  const KeyBytes ri = der_integer(r);
  const KeyBytes si = der_integer(s);
  return der_element(0x30, ri, si);
}

}  // namespace tessaron::core
