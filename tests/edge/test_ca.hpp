// A throwaway certificate authority made at test time: its own certificate, and leaf
// certificates for the names the test edge answers to.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tamberlode::test {

// A certificate and its private key, both PEM.
struct pem_pair {
  std::string cert;
  std::string key;
};

class test_ca {
 public:
  explicit test_ca(const std::string& common_name = "tamberlode test CA");
  ~test_ca();
  test_ca(const test_ca&) = delete;
  test_ca& operator=(const test_ca&) = delete;

  // The CA's own certificate, PEM.
  const std::string& cert_pem() const noexcept { return cert_pem_; }

  // Writes the CA certificate to dir/name and returns the path.
  std::string write_cert(const std::filesystem::path& dir,
                         const std::string& name = "ca.pem") const;

  // A leaf certificate signed by this CA for the DNS names and IP addresses given.
  pem_pair issue(const std::vector<std::string>& dns_names,
                 const std::vector<std::string>& ip_addresses) const;

  // A leaf certificate that names its host only in the subject's common name, with no
  // subjectAltName at all, as certificates did before RFC 2818 was followed.
  pem_pair issue_common_name_only(const std::string& common_name) const;

  // The test edge's usual certificate: p1.test, *.p1.test, p2.test, *.p2.test, localhost,
  // 127.0.0.1 and ::1.
  pem_pair issue_edge_certificate() const;

 private:
  pem_pair issue_leaf(const std::string& common_name, const std::string& alt_names) const;

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  std::string cert_pem_;
};

}  // namespace tamberlode::test
