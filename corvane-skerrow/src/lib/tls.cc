// The endpoint's TLS identity and the reading of a peer's key.
#include <gnutls/crypto.h>

#include <algorithm>
#include <ctime>

#include "lib/quic_internal.h"

namespace corvane::skerrow::quic {
namespace {

// The GnuTLS handles are pointers to opaque structs, so each unique_ptr alias strips the pointer
// and hands the release to a deleter like this one. Every early error return below then frees what
// was already made.
struct PrivkeyDeleter {
  void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
using Privkey = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, PrivkeyDeleter>;

struct CrtDeleter {
  void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
using Crt = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtDeleter>;

struct PubkeyDeleter {
  void operator()(gnutls_pubkey_t key) const { gnutls_pubkey_deinit(key); }
};
using Pubkey = std::unique_ptr<std::remove_pointer_t<gnutls_pubkey_t>, PubkeyDeleter>;

Error tls_error(int rc, std::string_view what) { return quic_error("gnutls", rc).context(std::string(what)); }

// Last step of both public functions, so our own key and a peer's key pass the same checks.
Result<PublicKey> ed25519_key_of(gnutls_pubkey_t pub) {
  gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
  gnutls_datum_t x{}, y{};
  // The export allocates the buffers of x and y. For an Ed25519 key x holds the raw key bytes and
  // y stays empty.
  int rc = gnutls_pubkey_export_ecc_raw2(pub, &curve, &x, &y, 0);
  // Ownership is taken before rc is looked at, so each return below frees the buffers. Both datums
  // start out zeroed, which keeps this valid when the export wrote nothing.
  GnutlsBytes x_owner(x.data), y_owner(y.data);
  if (rc < 0) return Error("the peer's key is not an Ed25519 key", quic_error("gnutls", rc));
  // The size alone would not do: a P-256 key also exports, and its x coordinate can be 32 bytes
  // long. The size test guards the copy below, which reads key.size() bytes.
  if (curve != GNUTLS_ECC_CURVE_ED25519 || x.size != 32) return Error("the peer's key is not an Ed25519 key");
  PublicKey key;
  std::copy_n(x.data, key.size(), key.begin());
  return key;
}

}  // namespace

// Makes a fresh key on each call, wraps it in a self-signed certificate and loads both into
// credentials, so two calls give two different identities.
Result<TlsIdentity> make_tls_identity() {
  gnutls_x509_privkey_t raw_key = nullptr;
  if (int rc = gnutls_x509_privkey_init(&raw_key); rc < 0) return tls_error(rc, "cannot make a key");
  Privkey key(raw_key);
  if (int rc = gnutls_x509_privkey_generate2(key.get(), GNUTLS_PK_EDDSA_ED25519, 0, 0, nullptr, 0); rc < 0) {
    return tls_error(rc, "cannot make an Ed25519 key");
  }

  gnutls_x509_crt_t raw_crt = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return tls_error(rc, "cannot make a certificate");
  Crt crt(raw_crt);
  unsigned char serial[16];
  if (int rc = gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial); rc < 0) return tls_error(rc, "no randomness");
  // DER integers are signed: a first byte of 0x9c would read as negative, and the mask turns it
  // into 0x1c.
  serial[0] &= 0x7f;  // a positive serial number
  // The certificate only carries the key: nobody checks its names or dates
  // against a trust store, peers pin the key itself. The dates still cover
  // now generously, for peers that look at them.
  time_t now = std::time(nullptr);
  static constexpr char kName[] = "corvane endpoint";
  // Each step runs only if the ones before it succeeded, so rc keeps the first failure for the
  // single check at the end.
  int rc = gnutls_x509_crt_set_version(crt.get(), 3);
  if (rc >= 0) rc = gnutls_x509_crt_set_serial(crt.get(), serial, sizeof serial);
  if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(crt.get(), now - 24 * 3600);
  if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(crt.get(), now + 365 * 24 * 3600);
  if (rc >= 0) rc = gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, kName, sizeof kName - 1);
  if (rc >= 0) rc = gnutls_x509_crt_set_key(crt.get(), key.get());
  // The certificate is its own issuer. Signing comes last because the signature covers the fields
  // set above.
  if (rc >= 0) rc = gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA512, 0);
  if (rc < 0) return tls_error(rc, "cannot make a certificate");

  gnutls_certificate_credentials_t raw_cred = nullptr;
  if (rc = gnutls_certificate_allocate_credentials(&raw_cred); rc < 0) return tls_error(rc, "no credentials");
  TlsIdentity identity{GnutlsCredentials(raw_cred), {}};
  gnutls_x509_crt_t chain[] = {crt.get()};
  // GnuTLS keeps its own copies of the key and certificate, so key and crt may be freed on return.
  if (rc = gnutls_certificate_set_x509_key(identity.credentials.get(), chain, 1, key.get()); rc < 0) {
    return tls_error(rc, "cannot load the certificate");
  }

  gnutls_pubkey_t raw_pub = nullptr;
  if (rc = gnutls_pubkey_init(&raw_pub); rc < 0) return tls_error(rc, "cannot read the key");
  Pubkey pub(raw_pub);
  // Read back from the certificate, not from the private key, so public_key is what a peer would
  // extract from it.
  if (rc = gnutls_pubkey_import_x509(pub.get(), crt.get(), 0); rc < 0) return tls_error(rc, "cannot read the key");
  CRV_ASSIGN_OR_RETURN(identity.public_key, ed25519_key_of(pub.get()));
  return identity;
}

// Expects one DER certificate and only extracts its key; signature, names and dates are not
// examined.
Result<PublicKey> ed25519_key_of_certificate(const gnutls_datum_t& der) {
  gnutls_x509_crt_t raw_crt = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return tls_error(rc, "cannot read the certificate");
  Crt crt(raw_crt);
  if (int rc = gnutls_x509_crt_import(crt.get(), &der, GNUTLS_X509_FMT_DER); rc < 0) {
    return tls_error(rc, "cannot read the peer's certificate");
  }
  gnutls_pubkey_t raw_pub = nullptr;
  if (int rc = gnutls_pubkey_init(&raw_pub); rc < 0) return tls_error(rc, "cannot read the key");
  Pubkey pub(raw_pub);
  if (int rc = gnutls_pubkey_import_x509(pub.get(), crt.get(), 0); rc < 0) {
    return tls_error(rc, "cannot read the peer's key");
  }
  return ed25519_key_of(pub.get());
}

}  // namespace corvane::skerrow::quic
