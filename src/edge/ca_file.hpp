// Trusted roots from a PEM file (TAMBERLODE_CA_FILE): the file's certificates and nothing else.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

#include "util/error.hpp"

namespace tamberlode {

struct x509_deleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using x509_ptr = std::unique_ptr<X509, x509_deleter>;

// The certificates of PEM text, in order: blocks labelled CERTIFICATE that carry no PEM
// headers and whose content parses whole as an X.509 certificate. Every other block is
// skipped without a word.
std::vector<x509_ptr> pem_certificates(std::string_view pem);

// Reads the file anew on every call. Fails with the file's read error, or with
// "<path> holds no certificates" when no block qualifies.
result<std::vector<x509_ptr>> read_ca_file(const std::string& path);

}  // namespace tamberlode
