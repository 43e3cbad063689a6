/*
 * Turns PEM text into owned X509 certificates by finding each BEGIN/END marker pair and decoding
 * each block on its own, so one damaged block is skipped without losing the rest. load_pem_file
 * reads the whole file, hands the text to that parser and puts the path in front of any error.
 */
#include "service/transport/tls_roots.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>

namespace tessaron::core::transport {

std::expected<std::vector<X509Ptr>, std::string> parse_pem_certificates(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<X509Ptr> certs;
  std::size_t blocks = 0;
  std::size_t pos = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string_view::npos) {
    const std::size_t end = pem.find(kEnd, pos);
    // A BEGIN marker with no END after it ends the scan, and that block is not counted.
    if (end == std::string_view::npos) break;
    ++blocks;
    const std::string_view block = pem.substr(pos, end + kEnd.size() - pos);
    pos = end + kEnd.size();
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert != nullptr) certs.emplace_back(cert);
  }
  // Blocks that failed to decode leave entries on OpenSSL's per-thread error queue; clearing it
  // keeps them from showing up in later OpenSSL calls.
  ERR_clear_error();
  // Three blocks with none decoded gives "none of 3 certificates could be used"; three blocks with
  // one decoded returns that one certificate and no error.
  if (blocks > 0 && certs.empty()) {
    return std::unexpected("none of " + std::to_string(blocks) + " certificates could be used");
  }
  return certs;
}

std::expected<std::vector<X509Ptr>, std::string> load_pem_file(const std::filesystem::path& file) {
  if (file.empty()) return std::vector<X509Ptr>{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::vector<X509Ptr>{};
  std::ostringstream text;
  text << in.rdbuf();
  auto certs = parse_pem_certificates(text.str());
  if (!certs) return std::unexpected(file.string() + ": " + certs.error());
  return certs;
}

}  // namespace tessaron::core::transport
