// TLS verification is always on: a server whose certificate the system does not trust is refused.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "cloud/client.h"
#include "cloud/cloud_trust.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;

// Writes a self-signed certificate for 127.0.0.1 and its key into `dir`.
void WriteSelfSigned(const std::string& dir) {
  // Makes a P-256 key; an ASSERT inside this void helper only returns from the helper, so a failed
  // setup is caught by the test's later check of `server.is_valid()`.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The validity window runs from one minute ago to one hour ahead, so the certificate is current
  // when the handshake runs.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject and the certificate is signed with its own key below, which makes it
  // self-signed and unknown to the system store.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // The IP subject-alternative name matches the address the client dials, so a name mismatch
  // cannot be why the connection is refused.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(cert, key, EVP_sha256());
  FILE* f = fopen((dir + "/cert.pem").c_str(), "w");
  PEM_write_X509(f, cert);
  fclose(f);
  f = fopen((dir + "/key.pem").c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(CloudTLSTest, UntrustedCertificateIsRefused) {
  // `mkdtemp` rewrites the trailing X's in place, so the template must be a writable array, not a
  // literal.
  char tmpl[] = "/tmp/quillora_tls_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  WriteSelfSigned(dir);
  httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> hits{0};
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("healthy", "text/plain");
  });
  // Binding to any port avoids clashes between parallel runs; the loop below waits until the
  // listening thread is up.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  const std::string url = "https://127.0.0.1:" + std::to_string(port);
  NameCloudURL(url, NamedBy::kSettings);  // named, so only the certificate can refuse it
  Client c(url);
  // `hits` staying zero shows the request never reached the handler, so the refusal came during
  // the TLS handshake.
  auto res = c.Do({}, "GET", "/health", "secret", std::nullopt, 5s);
  // The server is stopped and the thread joined before any ASSERT, because a failing ASSERT would
  // return with a joinable `std::thread` and end the process.
  server.stop();
  t.join();
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Text().starts_with("sem conexão com a nuvem: ")) << res.error().Text();
  EXPECT_EQ(hits.load(), 0);
}

}  // namespace
}  // namespace cloud
