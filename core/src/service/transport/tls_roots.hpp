// Trusted root certificates of the HTTP client: parsed once, handed to every TLS context.
#pragma once

#include <openssl/x509.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::core::transport {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// The PEM bundle embedded in the program.
std::string_view builtin_roots_pem();

// Every certificate of a PEM text; an error when the text holds certificate blocks of which
// none parses (a text without any block gives an empty list).
std::expected<std::vector<X509Ptr>, std::string> parse_pem_certificates(std::string_view pem);

// The certificates of a PEM file; a missing or unreadable file gives an empty list.
std::expected<std::vector<X509Ptr>, std::string> load_pem_file(const std::filesystem::path& file);

}  // namespace tessaron::core::transport
