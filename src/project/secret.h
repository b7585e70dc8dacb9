// Encryption of secret parameter values with the organisation's RSA key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "project/parameter.h"
#include "project/project.h"

struct evp_pkey_st;

namespace corvane::project {

/// An RSA public key, parsed from the PEM text the service reports.
class RsaPublicKey {
 public:
  /// Accepts a "PUBLIC KEY" (SubjectPublicKeyInfo) or "RSA PUBLIC KEY" PEM text;
  /// the error says why the text is not a usable RSA key.
  static Result<RsaPublicKey, std::string> from_pem(std::string_view pem);

  evp_pkey_st* get() const { return key_.get(); }
  /// The modulus length in bytes.
  size_t size() const;

 private:
  explicit RsaPublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

/// Encrypts "<project id>=<value>" with RSA-OAEP (SHA-256, MGF1-SHA-256, no
/// label) and returns it as a Secret value in standard Base64 with the key
/// text beside it. The plain text never appears in an error.
Result<ParameterValue, ProjectError> encrypt_secret_value(std::string key_text, const RsaPublicKey& public_key,
                                                          const Uuid& project_id, std::string_view value);

}  // namespace corvane::project
