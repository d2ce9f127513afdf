// The system's trusted roots: where a Unix system keeps them, and the store read once from the
// system's half of the seam.
#include "os/system_roots.hpp"

#include <new>

#include <openssl/err.h>

namespace tamberlode {

namespace {

// Bundles of the common distributions, after OpenSSL's own default (which names Debian's
// folders in the static Linux build). The first that exists is read.
constexpr const char* distribution_bundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL 7 and later
    "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
    "/etc/ssl/cert.pem",                                  // Alpine
    "/etc/ca-certificates/extracted/tls-ca-bundle.pem",   // Arch
};

// Folders of certificates named by their subject's hash, as OpenSSL looks them up.
constexpr const char* distribution_folders[] = {
    "/etc/ssl/certs",  // Debian, Ubuntu, openSUSE, Alpine, Arch
};

}  // namespace

root_places find_root_places(const std::optional<std::string>& cert_file_variable,
                             const std::optional<std::string>& cert_dir_variable,
                             const std::function<bool(const std::string&)>& exists) {
  if (cert_file_variable || cert_dir_variable) {
    return {cert_file_variable.value_or(""), cert_dir_variable.value_or("")};
  }
  root_places found;
  const auto first_existing = [&](const char* openssl_default, const auto& others) {
    if (exists(openssl_default)) return std::string(openssl_default);
    for (const char* path : others) {
      if (exists(path)) return std::string(path);
    }
    return std::string();
  };
  found.file = first_existing(X509_get_default_cert_file(), distribution_bundles);
  found.dir = first_existing(X509_get_default_cert_dir(), distribution_folders);
  return found;
}

X509_STORE* system_roots() {
  static X509_STORE* const store = [] {
    X509_STORE* made = X509_STORE_new();
    if (made == nullptr) {
      throw std::bad_alloc();
    }
    detail::add_system_roots(made);
    ERR_clear_error();  // a bundle or folder that cannot be read is no failure: fewer roots
    return made;
  }();
  return store;
}

}  // namespace tamberlode
