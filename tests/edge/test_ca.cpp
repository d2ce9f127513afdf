// A throwaway certificate authority made with OpenSSL's X.509 API.
#include "edge/test_ca.hpp"

#include <fstream>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace tamberlode::test {
namespace {

// Every OpenSSL failure here becomes an exception, so a constructor or issue call either completes
// or throws.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* new_key() {
  // Each certificate, CA and leaf alike, gets a fresh P-256 EC key.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) fail("key generation");
  return key;
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  // value uses OpenSSL's config syntax, such as "critical,CA:TRUE". A value it cannot parse, or
  // one needing context that ctx lacks, yields null and throws.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (ext == nullptr) fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuer (or self-signed when issuer is null).
X509* new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                      EVP_PKEY* issuer_key, bool is_ca, const std::string& alt_names) {
  X509* cert = X509_new();
  // The value 2 encodes X.509 v3, which the extensions below require.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit serial positive when read as an ASN.1 integer.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Valid from an hour ago, so small clock differences do not reject it, until thirty days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A self-signed certificate names its own subject as issuer.
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);

  X509V3_CTX ctx;
  // For a self-signed certificate, the certificate is its own issuer. The subject key identifier
  // must therefore be added first, because "keyid:always" reads it from the issuer and fails
  // without it.
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
  add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, &ctx, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, &ctx, NID_ext_key_usage, "serverAuth");
    // With no alternative names, the leaf names its host only in the common name.
    if (!alt_names.empty()) add_extension(cert, &ctx, NID_subject_alt_name, alt_names);
  }
  // Signed with the issuer's key, or with its own key when self-signed.
  if (X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) fail("signing");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The memory BIO owns this data, so it is copied into the string before the BIO is freed.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

// Members initialize in declaration order (key_, cert_, cert_pem_), and this chain relies on it:
// the certificate needs the key, and the PEM needs the certificate.
test_ca::test_ca(const std::string& common_name)
    : key_(new_key()),
      cert_(new_certificate(key_, common_name, nullptr, nullptr, true, "")),
      cert_pem_(to_pem(cert_)) {}

test_ca::~test_ca() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::string test_ca::write_cert(const std::filesystem::path& dir, const std::string& name) const {
  const auto path = dir / name;
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // path is returned.
  std::ofstream(path, std::ios::binary) << cert_pem_;
  return path.string();
}

pem_pair test_ca::issue(const std::vector<std::string>& dns_names,
                        const std::vector<std::string>& ip_addresses) const {
  std::string alt_names;
  for (const auto& name : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + name;
  for (const auto& ip : ip_addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
  return issue_leaf(dns_names.empty() ? "edge" : dns_names.front(), alt_names);
}

pem_pair test_ca::issue_common_name_only(const std::string& common_name) const {
  return issue_leaf(common_name, "");
}

pem_pair test_ca::issue_leaf(const std::string& common_name, const std::string& alt_names) const {
  EVP_PKEY* key = new_key();
  X509* cert = new_certificate(key, common_name, cert_, key_, false, alt_names);
  // Only the PEM text leaves this function; the key and certificate objects are freed here.
  pem_pair out{to_pem(cert), to_pem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

pem_pair test_ca::issue_edge_certificate() const {
  return issue({"p1.test", "*.p1.test", "p2.test", "*.p2.test", "localhost"}, {"127.0.0.1", "::1"});
}

}  // namespace tamberlode::test
