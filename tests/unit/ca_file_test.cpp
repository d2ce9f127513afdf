// Reading trusted roots from a PEM file: which blocks count, and the file's errors.
#include "edge/ca_file.hpp"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include "edge/test_ca.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode {
namespace {

// Checks pem_certificates and read_ca_file using certificates from test::test_ca and hand-built
// PEM text. The two der_of helpers turn a PEM certificate or an X509 object into DER bytes, so
// certificates are compared by their encoding. pem_block wraps any bytes in a PEM block with a
// chosen label and optional headers through PEM_write_bio. The first test surrounds one good
// certificate with blocks that must all be passed over: leading junk, a certificate with
// encryption headers, bad base64, other labels including TRUSTED CERTIFICATE, bytes that are not
// DER, valid DER with trailing bytes, and a block cut off before its end line. It expects only the
// good certificate back. The second test expects two certificates in file order. The third expects
// read_ca_file to fail, naming the path, for a file of keys only, an empty file and a missing
// file, and to return one certificate for a good file.
std::string der_of(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

std::string pem_block(const std::string& label, const std::string& data,
                      const std::string& headers = "") {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio(out, label.c_str(), headers.c_str(),
                reinterpret_cast<const unsigned char*>(data.data()),
                static_cast<long>(data.size()));
  char* text = nullptr;
  const long size = BIO_get_mem_data(out, &text);
  std::string pem(text, static_cast<std::size_t>(size));
  BIO_free(out);
  return pem;
}

std::string der_of(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

TEST(CaFile, TakesOnlyWholeCertificatesWithoutHeaders) {
  test::test_ca wanted("wanted CA");
  test::test_ca other("other CA");
  const std::string wanted_der = der_of(wanted.cert_pem());
  const std::string other_der = der_of(other.cert_pem());
  const std::string pem =
      "junk before any block\n" +
      pem_block("CERTIFICATE", other_der,
                "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,"
                "00112233445566778899AABBCCDDEEFF\n") +
      "-----BEGIN CERTIFICATE-----\n!!!! not base64 !!!!\n-----END CERTIFICATE-----\n" +
      pem_block("PRIVATE KEY", other_der) + pem_block("TRUSTED CERTIFICATE", other_der) +
      pem_block("CERTIFICATE", "not DER at all") + pem_block("CERTIFICATE", other_der + "tail") +
      wanted.cert_pem() + "-----BEGIN CERTIFICATE-----\nMIIB\n";
  const auto certs = pem_certificates(pem);
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(der_of(certs[0].get()), wanted_der);
}

TEST(CaFile, KeepsEveryCertificateInOrder) {
  test::test_ca first("first CA");
  test::test_ca second("second CA");
  const auto certs = pem_certificates(first.cert_pem() + "\n" + second.cert_pem());
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(der_of(certs[0].get()), der_of(first.cert_pem()));
  EXPECT_EQ(der_of(certs[1].get()), der_of(second.cert_pem()));
}

TEST(CaFile, FileErrors) {
  test::temp_dir dir;
  test::test_ca ca;
  const auto only_keys = dir.write("keys.pem", pem_block("PRIVATE KEY", "key bytes"));
  const auto no_certs = read_ca_file(only_keys);
  ASSERT_FALSE(no_certs);
  EXPECT_EQ(no_certs.error().message(), only_keys + " holds no certificates");

  const auto empty = dir.write("empty.pem", "");
  ASSERT_FALSE(read_ca_file(empty));
  EXPECT_EQ(read_ca_file(empty).error().message(), empty + " holds no certificates");

  const auto missing = dir.file("missing.pem");
  const auto not_there = read_ca_file(missing);
  ASSERT_FALSE(not_there);
  EXPECT_EQ(not_there.error().message(), "open " + missing + ": No such file or directory");

  const auto good = dir.write("ca.pem", ca.cert_pem());
  const auto read = read_ca_file(good);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 1u);
}

}  // namespace
}  // namespace tamberlode
