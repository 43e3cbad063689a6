#include "tessaron/testing/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace tessaron::testing {
namespace {

// Deleters let unique_ptr free OpenSSL objects with their own free functions, so a throw from
// check partway through leaves nothing allocated behind.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// The message names the failed step, e.g. "test CA: signature".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Builds the extension from its config-string form, with signer and subject set in the context,
// which "hash" and "keyid:always" need to derive key identifiers. X509_add_ext keeps its own copy,
// so the local one is freed.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
              bool ca) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version field 2 means X.509 v3, which the extensions below need.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the random 128-bit serial positive when encoded as an ASN.1
  // INTEGER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from one hour in the past to 604800 seconds (seven days) ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // With no issuer the certificate signs itself: its issuer name, extension context and signing
  // key are all its own.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // keyid:always fails, and check throws, unless the signer has a subject key identifier; the CA
    // gets one from its "hash" extension.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "signature");
  return cert;
}

// BIO_get_mem_data points data into the BIO's own buffer and returns its length, so the bytes are
// copied out before the caller frees the BIO.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* cert) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
  return bio_text(bio.get());
}

}  // namespace

// The CA must exist first, since its certificate and key sign the server certificate.
TestCa::TestCa(const std::string& name) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), name, nullptr, nullptr, true);
  Key server_key = new_key();
  Cert server = new_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);
  ca_pem_ = cert_pem(ca.get());
  server_cert_pem_ = cert_pem(server.get());
  server_key_pem_ = key_pem(server_key.get());
}

// Creates the folder and any parents, overwrites the three files, then restricts server.key to
// owner read and write.
void TestCa::write_to(const std::filesystem::path& folder) const {
  std::filesystem::create_directories(folder);
  const auto write = [&](const char* file, const std::string& text) {
    std::ofstream out(folder / file, std::ios::binary | std::ios::trunc);
    out << text;
  };
  write("ca.pem", ca_pem_);
  write("server.pem", server_cert_pem_);
  write("server.key", server_key_pem_);
  std::filesystem::permissions(folder / "server.key", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
}

}  // namespace tessaron::testing
