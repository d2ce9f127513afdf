// The system's trusted roots for the edge's certificate: where each system keeps them, and the
// store read from there once per process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <openssl/x509.h>

namespace tamberlode {

// A bundle file of PEM certificates and a folder of hashed certificate files; either may be
// empty (none).
struct root_places {
  std::string file;
  std::string dir;
};

// Where the roots are on a Linux or other Unix system. SSL_CERT_FILE and SSL_CERT_DIR, when
// either is set, say it alone. Otherwise the first bundle file and the first folder that
// exist, of OpenSSL's own default and the places of the common distributions: the static
// program runs on systems other than the one whose OpenSSL it carries.
root_places find_root_places(const std::optional<std::string>& cert_file_variable,
                             const std::optional<std::string>& cert_dir_variable,
                             const std::function<bool(const std::string&)>& exists);

// The system's roots, read on the first call and then shared, unchanged: reading them parses
// the whole bundle (or walks the Windows store), tens of milliseconds that forward would
// otherwise pay again for every tunnel. Never null; it may hold no certificate.
X509_STORE* system_roots();

namespace detail {
// Adds what the system trusts to store: its half of the seam (system_roots_posix.cpp reads
// the places above, system_roots_win32.cpp the Windows ROOT store). Unreadable roots are
// skipped.
void add_system_roots(X509_STORE* store);
}  // namespace detail

}  // namespace tamberlode
