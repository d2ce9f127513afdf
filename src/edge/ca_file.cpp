// Trusted roots from a PEM file.
#include "edge/ca_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "util/wide_text.hpp"

namespace tamberlode {
namespace {

struct bio_deleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

struct file_closer {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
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

// The C library reports through errno, on every platform.
error errno_error(const std::string& context) {
  return error::from_code({errno, boost::system::generic_category()}, context);
}

std::FILE* open_for_reading(const std::string& path) {
#ifdef _WIN32
  // The narrow fopen takes the ANSI code page, which cannot name every file.
  return ::_wfopen(widen(path).c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

result<std::string> read_whole_file(const std::string& path) {
  std::unique_ptr<std::FILE, file_closer> file(open_for_reading(path));
  if (!file) {
    return errno_error("open " + path);
  }
  std::string content;
  char chunk[16384];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    content.append(chunk, n);
    if (n < sizeof chunk) {
      if (std::ferror(file.get())) {
        return errno_error("read " + path);
      }
      return content;
    }
  }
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
  auto certs = pem_certificates(*content);
  if (certs.empty()) {
    return make_error(path + " holds no certificates");
  }
  return certs;
}

}  // namespace tamberlode
