/*
 * Parses PEM text into an RSA public key and encrypts a value, prefixed with its project id, under
 * that key. The encryption step checks the plain text against the key's size, encrypts it, wipes
 * the buffer and encodes the cipher text as Base64. Both steps clear OpenSSL's per-thread error
 * queue before they begin, so an error left by earlier work is not reported as theirs.
 */
#include "project/secret.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

namespace corvane::project {

namespace {

/// The most recent OpenSSL error as text, clearing the queue.
std::string openssl_error(std::string_view fallback) {
  // Takes the oldest queued entry, and the next line drops the rest; this is why encryption clears
  // the queue before its own calls.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

ProjectError encryption_error(std::string text) {
  return ProjectError::with_source(ProjectError::Kind::Encryption, std::move(text));
}

}  // namespace

Result<RsaPublicKey, std::string> RsaPublicKey::from_pem(std::string_view pem) {
  ERR_clear_error();
  // The decoder takes both the SubjectPublicKeyInfo and the PKCS#1 form.
  EVP_PKEY* key = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> dctx(
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr),
      OSSL_DECODER_CTX_free);
  if (!dctx) return unexpected(openssl_error("no decoder for RSA public keys"));
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  size_t len = pem.size();
  if (OSSL_DECODER_from_data(dctx.get(), &data, &len) != 1 || key == nullptr) {
    if (key) EVP_PKEY_free(key);
    ERR_clear_error();
    return unexpected(std::string("not a PEM-encoded RSA public key"));
  }
  // Ownership passes here, so the early return below frees the key, and copies of RsaPublicKey
  // share one handle.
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
  // Stops at the first failing call. The last one passes no output buffer and just asks how much
  // room the cipher text needs.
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
  // Comes before the result check so that success and failure both wipe the buffer.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) return unexpected(encryption_error(openssl_error("RSA encryption failed")));
  cipher.resize(cipher_len);
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 256 bytes give 344 + 1. The returned length omits the NUL, so the resize below drops
  // it.
  std::string b64(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), cipher.data(), static_cast<int>(cipher.size()));
  b64.resize(static_cast<size_t>(n));
  return ParameterValue::secret(std::move(key_text), std::move(b64));
}

}  // namespace corvane::project
