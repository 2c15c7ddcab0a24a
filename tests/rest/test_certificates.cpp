/*
 * Builds a two-step certificate chain in memory with OpenSSL and writes it out as PEM files. The
 * authority is made first, because the server certificate copies its issuer name and key
 * identifier from it and is signed with its key. Keys and certificates sit in owning pointers, so
 * a failure at any step can throw without leaking them.
 */
#include "rest/test_certificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace vorpane::test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Takes the earliest entry off OpenSSL's error queue; text too long for the buffer is cut and
// still terminated.
[[noreturn]] void fail(const std::string& what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error("certificates: " + what + ": " + text);
}

// Fits OpenSSL calls that return 1 for success; zero and negative results both throw.
void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("no key");
  return key;
}

// The value is written in OpenSSL's configuration syntax. The context hands over both certificates
// because "hash" and "keyid" are computed from them, so the public key must be set before this is
// called.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail(std::string("extension ") + value);
  int ok = X509_add_ext(cert, ext, -1);
  // The certificate took its own copy, so this one is freed before check can throw.
  X509_EXTENSION_free(ext);
  check(ok, "adding an extension");
}

// `issuer` null: the certificate signs itself.
Cert new_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
              EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) fail("no certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  check(X509_set_version(cert.get(), 2), "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial), "serial");
  // A day either side of now: clocks of test machines drift.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400))
    fail("validity");
  check(X509_set_pubkey(cert.get(), key), "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0),
        "name");
  X509* signer = issuer ? issuer : cert.get();
  // Must follow the subject name: a self-signed certificate copies its own.
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");
  // Comes before the authority identifier, which for a self-signed certificate is read from this
  // very extension.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients that connect by IP address match this entry, not the common name.
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Last, since the signature covers all fields set above. Success returns the signature's length,
  // not 1, so check does not fit.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) fail("signing");
  return cert;
}

template <class Write>
void write_pem(const std::filesystem::path& file, Write write) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) throw std::runtime_error("certificates: cannot write " + file.string());
  // The result is held until the file is closed, so a throw leaves no open handle.
  int ok = write(f);
  std::fclose(f);
  check(ok, "writing PEM");
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                        const std::string& prefix) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), (prefix + " test authority").c_str(), 1, nullptr, nullptr);
  Key server_key = new_key();
  Cert server = new_cert(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());
  TestCertificates files{dir / (prefix + "-ca.pem"), dir / (prefix + "-server.pem"),
                         dir / (prefix + "-server-key.pem")};
  write_pem(files.ca, [&](std::FILE* f) { return PEM_write_X509(f, ca.get()); });
  write_pem(files.server, [&](std::FILE* f) { return PEM_write_X509(f, server.get()); });
  write_pem(files.server_key, [&](std::FILE* f) {
    // No cipher and no passphrase callback: the key is written unencrypted.
    return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

}  // namespace vorpane::test
