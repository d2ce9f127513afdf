// The system's trusted roots on Windows: OpenSSL's default paths mean nothing there; the roots
// live in the system's own ROOT store.
#include "os/system_roots.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

namespace tamberlode::detail {

void add_system_roots(X509_STORE* store) {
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

}  // namespace tamberlode::detail
