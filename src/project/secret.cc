#include "project/secret.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <limits>
#include <vector>

namespace corvane::project {

namespace {

/// The most recent OpenSSL error as text, clearing the queue.
std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// OPENSSL_free is a macro; the owners of PEM_read_bio's buffers need a function.
void free_openssl(void* p) { OPENSSL_free(p); }

ProjectError encryption_error(std::string text) {
  return ProjectError::with_source(ProjectError::Kind::Encryption, std::move(text));
}

}  // namespace

Result<RsaPublicKey, std::string> RsaPublicKey::from_pem(std::string_view pem) {
  ERR_clear_error();
  // A negative length would make the memory BIO read up to a NUL instead.
  if (pem.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return unexpected(std::string("not a PEM document"));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return unexpected(openssl_error("out of memory"));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long der_len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &der, &der_len) != 1) {
    ERR_clear_error();
    return unexpected(std::string("not a PEM document"));
  }
  std::unique_ptr<char, decltype(&free_openssl)> owned_name(name, free_openssl);
  std::unique_ptr<char, decltype(&free_openssl)> owned_header(header, free_openssl);
  std::unique_ptr<unsigned char, decltype(&free_openssl)> owned_der(der, free_openssl);
  // Only a "PUBLIC KEY" document (SubjectPublicKeyInfo) is the service's key
  // form; a PKCS#1 "RSA PUBLIC KEY" document is refused like any other label.
  if (std::string_view(name) != "PUBLIC KEY") {
    return unexpected("unexpected PEM label \"" + std::string(name) + "\", expected \"PUBLIC KEY\"");
  }
  const unsigned char* p = der;
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, der_len);
  if (key == nullptr || p != der + der_len) {
    if (key) EVP_PKEY_free(key);
    ERR_clear_error();
    return unexpected(std::string("not a DER SubjectPublicKeyInfo"));
  }
  std::shared_ptr<EVP_PKEY> owned(key, EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return unexpected(std::string("not an RSA key"));
  return RsaPublicKey(std::move(owned));
}

size_t RsaPublicKey::size() const { return static_cast<size_t>(EVP_PKEY_get_size(key_.get())); }

Result<ParameterValue, ProjectError> encrypt_secret_value(std::string key_text, const RsaPublicKey& public_key,
                                                          const Uuid& project_id, std::string_view value) {
  std::string plain = project_id.to_string() + "=" + std::string(value);
  // OAEP with SHA-256 leaves the modulus length minus 66 bytes for the message.
  if (public_key.size() < 66 || plain.size() > public_key.size() - 66) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return unexpected(encryption_error("message too long for the RSA key"));
  }
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(public_key.get(), nullptr),
                                                                 EVP_PKEY_CTX_free);
  std::vector<unsigned char> cipher;
  size_t cipher_len = 0;
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) == 1 &&
            EVP_PKEY_encrypt(ctx.get(), nullptr, &cipher_len,
                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) == 1;
  if (ok) {
    cipher.resize(cipher_len);
    ok = EVP_PKEY_encrypt(ctx.get(), cipher.data(), &cipher_len, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size()) == 1;
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) return unexpected(encryption_error(openssl_error("RSA encryption failed")));
  cipher.resize(cipher_len);
  std::string b64(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), cipher.data(), static_cast<int>(cipher.size()));
  b64.resize(static_cast<size_t>(n));
  return ParameterValue::secret(std::move(key_text), std::move(b64));
}

}  // namespace corvane::project
