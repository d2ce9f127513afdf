// Trusted roots from a PEM file.
#include "edge/ca_file.hpp"

#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <boost/system/errc.hpp>

#include "os/file_ops.hpp"

namespace tamberlode {
namespace {

struct bio_deleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// The certificate in a block's content, when the whole content is one certificate.
x509_ptr parse_whole_certificate(const unsigned char* data, long length) {
  const unsigned char* p = data;
  x509_ptr cert(d2i_X509(nullptr, &p, length));
  if (cert && p != data + length) {
    cert.reset();  // trailing bytes after the certificate: not a certificate block
  }
  return cert;
}

}  // namespace

std::vector<x509_ptr> pem_certificates(std::string_view pem) {
  std::vector<x509_ptr> certs;
  std::unique_ptr<BIO, bio_deleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    return certs;
  }
  for (;;) {
    const auto left_before = BIO_pending(bio.get());
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    const int ok = PEM_read_bio(bio.get(), &name, &header, &data, &length);
    if (ok == 1) {
      if (std::strcmp(name, "CERTIFICATE") == 0 && header[0] == '\0') {
        if (auto cert = parse_whole_certificate(data, length)) {
          certs.push_back(std::move(cert));
        }
      }
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
      continue;
    }
    // A malformed block is skipped and the walk goes on behind it; the walk ends when no
    // further block starts or nothing more was consumed.
    const unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
    ERR_clear_error();
    if (reason == PEM_R_NO_START_LINE || BIO_pending(bio.get()) >= left_before) {
      break;
    }
  }
  return certs;
}

result<std::vector<x509_ptr>> read_ca_file(const std::string& path) {
  auto content = read_whole_file(path);
  if (!content) {
    return content.error();
  }
  if (!*content) {
    // Not a normal outcome here: the user named the file.
    return error::from_code(make_error_code(boost::system::errc::no_such_file_or_directory),
                            "open " + path);
  }
  auto certs = pem_certificates(**content);
  if (certs.empty()) {
    return make_error(path + " holds no certificates");
  }
  return certs;
}

}  // namespace tamberlode
