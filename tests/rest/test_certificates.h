// tests/rest/test_certificates.h: a throwaway certificate authority and a server certificate
// for 127.0.0.1, made when a test starts so that no key is ever kept.
#pragma once

#include <filesystem>
#include <string>

namespace vorpane::test {

struct TestCertificates {
  std::filesystem::path ca;          //!< the authority's certificate (PEM)
  std::filesystem::path server;      //!< the server's certificate, signed by the authority (PEM)
  std::filesystem::path server_key;  //!< the server's private key (PEM, unencrypted)
};

//! Writes a new authority and a server certificate for IP 127.0.0.1 into `dir`; the names
//! start with `prefix`. Throws std::runtime_error on an OpenSSL failure.
TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                        const std::string& prefix);

}  // namespace vorpane::test
