// Where the system's roots are looked for: the variables first, then the distributions' places.
#include "os/system_roots.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tamberlode {
namespace {

// Each case gives the two variables and the set of paths that exist; find_root_places gets a
// predicate instead of looking at the disk, so a case fixes the answer to every existence check it
// makes.
TEST(SystemRoots, FindRootPlaces) {
  // OpenSSL's compiled-in defaults differ between builds, so they are read at run time; the second
  // case expects them to win over the distribution paths that also exist.
  const std::string openssl_file = X509_get_default_cert_file();
  const std::string openssl_dir = X509_get_default_cert_dir();
  struct Case {
    const char* name;
    std::optional<std::string> file_variable;
    std::optional<std::string> dir_variable;
    // Paths the predicate reports as present; every other path counts as missing.
    std::set<std::string> existing;
    std::string want_file;
    std::string want_dir;
  };
  // The cases expect a set variable to be taken as it stands, even when its path is missing or is
  // a colon list, and the other place then left empty rather than searched; with both variables
  // unset, the file and the directory come from the search, and a place nothing matched is empty.
  const Case cases[] = {
      {"nothing anywhere", {}, {}, {}, "", ""},
      {"OpenSSL's own default first",
       {},
       {},
       {openssl_file, openssl_dir, "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
       openssl_file,
       openssl_dir},
      {"Debian",
       {},
       {},
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
       "/etc/ssl/certs/ca-certificates.crt",
       "/etc/ssl/certs"},
      {"Fedora",
       {},
       {},
       {"/etc/pki/tls/certs/ca-bundle.crt"},
       "/etc/pki/tls/certs/ca-bundle.crt",
       ""},
      {"RHEL",
       {},
       {},
       {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
       ""},
      {"openSUSE",
       {},
       {},
       {"/etc/ssl/ca-bundle.pem", "/etc/ssl/certs"},
       "/etc/ssl/ca-bundle.pem",
       "/etc/ssl/certs"},
      {"Alpine",
       {},
       {},
       {"/etc/ssl/cert.pem", "/etc/ssl/certs"},
       "/etc/ssl/cert.pem",
       "/etc/ssl/certs"},
      {"Arch",
       {},
       {},
       {"/etc/ca-certificates/extracted/tls-ca-bundle.pem"},
       "/etc/ca-certificates/extracted/tls-ca-bundle.pem",
       ""},
      {"the first bundle in the list wins",
       {},
       {},
       {"/etc/ssl/cert.pem", "/etc/pki/tls/certs/ca-bundle.crt"},
       "/etc/pki/tls/certs/ca-bundle.crt",
       ""},
      {"SSL_CERT_FILE alone, nothing searched",
       "/opt/roots.pem",
       {},
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
       "/opt/roots.pem",
       ""},
      {"SSL_CERT_DIR alone, nothing searched",
       {},
       "/opt/certs:/opt/more",
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
       "",
       "/opt/certs:/opt/more"},
      {"both variables, even when missing",
       "/opt/roots.pem",
       "/opt/certs",
       {},
       "/opt/roots.pem",
       "/opt/certs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto places =
        find_root_places(c.file_variable, c.dir_variable,
                         [&](const std::string& path) { return c.existing.count(path) != 0; });
    EXPECT_EQ(places.file, c.want_file);
    EXPECT_EQ(places.dir, c.want_dir);
  }
}

}  // namespace
}  // namespace tamberlode
