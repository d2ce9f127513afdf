// The system's trusted roots: the Windows ROOT store, or the bundle and folder of a Unix system.
#include "edge/system_roots.hpp"

#include <filesystem>
#include <new>
#include <system_error>

#include <openssl/err.h>

#ifdef _WIN32
#include <windows.h>

// After windows.h, which it needs.
#include <wincrypt.h>
#endif

#include "util/environment.hpp"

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

#ifdef _WIN32
// OpenSSL's default paths mean nothing on Windows: the system's roots live in its own store.
void add_windows_roots(X509_STORE* store) {
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (system == nullptr) {
    return;
  }
  PCCERT_CONTEXT entry = nullptr;
  while ((entry = CertEnumCertificatesInStore(system, entry)) != nullptr) {
    const unsigned char* p = entry->pbCertEncoded;
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(entry->cbCertEncoded))) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
  }
  CertCloseStore(system, 0);
}
#else
bool path_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

void add_unix_roots(X509_STORE* store) {
  const root_places places =
      find_root_places(env_value(X509_get_default_cert_file_env()),
                       env_value(X509_get_default_cert_dir_env()), path_exists);
  if (!places.file.empty()) {
    X509_STORE_load_file(store, places.file.c_str());
  }
  if (!places.dir.empty()) {
    X509_STORE_load_path(store, places.dir.c_str());
  }
}
#endif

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
#ifdef _WIN32
    add_windows_roots(made);
#else
    add_unix_roots(made);
#endif
    ERR_clear_error();  // a bundle or folder that cannot be read is no failure: fewer roots
    return made;
  }();
  return store;
}

}  // namespace tamberlode
