/*
 * Builds a throwaway certificate setup when TlsContexts is constructed: a trusted P-256 test CA, a
 * second CA that clients are never given, and one leaf key shared by three server certificates
 * (the right names from the trusted CA, only wrong.example from the trusted CA, and the right
 * names from the other CA). Each certificate goes into its own TLS server context. Only the
 * trusted CA's PEM is kept as text. The local keys and certificates are freed when the constructor
 * returns, because OpenSSL's use_certificate and use_PrivateKey calls take their own references.
 * Get then maps a CertMode to one of the three owned contexts.
 */
#include "certs.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {

// Turns an OpenSSL free function into a unique_ptr deleter. The function is a template value, so
// each alias below needs no stored deleter state.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Every OpenSSL step that can fail goes through here and throws, naming the step, so no half-built
// certificate or context is ever returned.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// Both issuer and subject are set on the context so that "hash" and "keyid:always" can compute key
// identifiers. X509_add_ext stores its own copy, so the local extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

struct Issuer {
  X509* cert;
  EVP_PKEY* key;
};

// A CA certificate when san is empty, else a server certificate for the
// names in san. Valid from an hour ago, so clocks a little behind accept it.
Cert NewCert(const std::string& commonName, EVP_PKEY* key, const Issuer* issuer,
             const std::string& san) {
  Cert cert(X509_new());
  Check(cert != nullptr, "certificate allocation");
  X509_set_version(cert.get(), X509_VERSION_3);
  Bignum serial(BN_new());
  // Uses 63 random bits with no forced top bit, so the serial stays positive and fits in eight
  // bytes.
  Check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
        "serial number");
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // The certificate expires 30 days after creation.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509* issuerCert = issuer ? issuer->cert : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));

  // The CA gets a subject key identifier, which a leaf's "keyid:always" authority key identifier
  // depends on.
  AddExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
  if (san.empty()) {
    AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), issuerCert, NID_subject_alt_name, san);
    AddExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
  }
  Check(X509_sign(cert.get(), issuer ? issuer->key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

// The memory BIO's bytes are copied into the string before the BIO is freed at return.
std::string Pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM encoding");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Refuses protocols below TLS 1.2. If loading the certificate or key fails, the context is freed
// before Check throws.
SSL_CTX* ServerContext(X509* cert, EVP_PKEY* key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  Check(ctx != nullptr, "TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    SSL_CTX_free(ctx);
    Check(false, "loading the server certificate");
  }
  return ctx;
}

}  // namespace

TlsContexts::TlsContexts(const std::vector<std::string>& dnsNames) {
  std::string san;
  // For example, {"api.example", "*.srv.example"} gives "DNS:api.example,DNS:*.srv.example".
  for (const std::string& name : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + name;

  Key caKey = NewKey();
  Cert ca = NewCert("fake-provider test CA", caKey.get(), nullptr, "");
  caPem_ = Pem(ca.get());
  Issuer trusted{ca.get(), caKey.get()};

  Key otherCaKey = NewKey();
  Cert otherCa = NewCert("fake-provider untrusted CA", otherCaKey.get(), nullptr, "");
  Issuer untrusted{otherCa.get(), otherCaKey.get()};

  Key leafKey = NewKey();
  // The first name becomes the common name, so dnsNames must not be empty. All three leaves share
  // leafKey, so only the certificate differs between modes.
  Cert valid = NewCert(dnsNames.front(), leafKey.get(), &trusted, san);
  Cert wrongHost = NewCert("wrong.example", leafKey.get(), &trusted, "DNS:wrong.example");
  Cert unknownCa = NewCert(dnsNames.front(), leafKey.get(), &untrusted, san);

  valid_.reset(ServerContext(valid.get(), leafKey.get()));
  wrongHost_.reset(ServerContext(wrongHost.get(), leafKey.get()));
  unknownCa_.reset(ServerContext(unknownCa.get(), leafKey.get()));
}

// Any mode other than the two bad ones falls through to the valid context.
SSL_CTX* TlsContexts::Get(CertMode mode) const {
  switch (mode) {
    case CertMode::kWrongHost:
      return wrongHost_.get();
    case CertMode::kUnknownCa:
      return unknownCa_.get();
    case CertMode::kValid:
      break;
  }
  return valid_.get();
}
