// TLS round trip against a server whose certificate is signed by a test CA
// made here; SSL_CERT_FILE names that CA as the trusted one.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "api/client.h"
#include "api/test_server.h"
#include "support/scoped_env.h"
#include "support/scoped_override.h"
#include "support/temp_folder.h"

namespace ork::api {
namespace {

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* MakeCert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, long serial) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  AddExt(x, issuer, NID_subject_key_identifier, "hash");
  if (issuer) {
    AddExt(x, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(x, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExt(x, issuer, NID_ext_key_usage, "serverAuth");
    AddExt(x, issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    AddExt(x, issuer, NID_authority_key_identifier, "keyid:always");
  } else {
    AddExt(x, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(x, nullptr, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  X509_sign(x, signer, EVP_sha256());
  return x;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* ca = MakeCert(ca_key, ca_key, nullptr, "ork test CA", 1);
    X509* leaf = MakeCert(key, ca_key, ca, "localhost", 2);
    WritePem(dir_ / "ca.pem", ca, nullptr);
    WritePem(dir_ / "server.pem", leaf, nullptr);
    WritePem(dir_ / "server.key", nullptr, key);
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(key);
  }
  void TearDown() override { DefaultHttpTransport()->CloseIdleConnections(); }
  ork::testing::TempFolder dir_{"tls"};
};

TEST_F(TlsTest, VerifiesAgainstTheConfiguredCa) {
  auto server = std::make_unique<httplib::SSLServer>((dir_ / "server.pem").c_str(),
                                                     (dir_ / "server.key").c_str());
  ASSERT_TRUE(server->is_valid());
  testing::TestServer srv(std::move(server));
  srv.SetScript(testing::Reply(200, R"({"name":"me"})", "application/json"));
  ork::testing::ScopedOverride<std::optional<std::string>> host(
      service_host, "localhost:" + std::to_string(srv.port()));

  // Not trusted by the system's CAs.
  auto untrusted = [] {
    ork::testing::ScopedEnv no_ca("SSL_CERT_FILE", std::nullopt);
    return getClientWithApiKey("k").Users.GetUserInfo();
  }();
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().As<TransportError>()) << untrusted.error().Text();
  DefaultHttpTransport()->CloseIdleConnections();

  auto trusted = [&] {
    ork::testing::ScopedEnv ca("SSL_CERT_FILE", dir_ / "ca.pem");
    return getClientWithApiKey("k").Users.GetUserInfo();
  }();
  ASSERT_TRUE(trusted) << trusted.error().Text();
  EXPECT_EQ(trusted->Payload.Name, "me");
  EXPECT_EQ(srv.Requests().size(), 1u);
  DefaultHttpTransport()->CloseIdleConnections();
}

}  // namespace
}  // namespace ork::api
