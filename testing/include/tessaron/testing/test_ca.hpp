// A certificate authority made at run time for tests: an EC P-256 root and a server
// certificate for 127.0.0.1 and localhost signed by it. Nothing is written to disk unless a
// test asks; no private key lives in the repository.
#pragma once

#include <filesystem>
#include <string>

namespace tessaron::testing {

class TestCa {
 public:
  // Makes a new root and server certificate; `name` goes into the subjects.
  explicit TestCa(const std::string& name = "Tessaron Test CA");

  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }

  // Writes ca.pem, server.pem and server.key into `folder` (created when missing).
  void write_to(const std::filesystem::path& folder) const;

 private:
  std::string ca_pem_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

}  // namespace tessaron::testing
