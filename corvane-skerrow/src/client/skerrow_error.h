// SkerrowError: the one error of the peer transfer, with the texts users see.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::skerrow {

/// The target of the transfer's diagnostic events (debug level).
inline constexpr std::string_view kClientTarget = "corvane_skerrow::client";

class SkerrowError : public ErrorDetail {
 public:
  /// In declaration order; the order is part of the type.
  enum class Kind : uint8_t {
    NoPeer,
    Bind,
    Connect,
    ConnectionClosed,
    Read,
    Write,
    Arrow,
    InvalidKey,
    InvalidStreamToken,
    StreamClosed,
    Internal,
    H3,
    H3Stream,
    UnexpectedStatus,
  };

  static SkerrowError no_peer() { return SkerrowError(Kind::NoPeer); }
  static SkerrowError bind(Error e) { return SkerrowError(Kind::Bind, std::move(e)); }
  static SkerrowError connect(Error e) { return SkerrowError(Kind::Connect, std::move(e)); }
  static SkerrowError connection_closed(Error e) { return SkerrowError(Kind::ConnectionClosed, std::move(e)); }
  static SkerrowError read(Error e) { return SkerrowError(Kind::Read, std::move(e)); }
  static SkerrowError write(Error e) { return SkerrowError(Kind::Write, std::move(e)); }
  static SkerrowError arrow(Error e) { return SkerrowError(Kind::Arrow, std::move(e)); }
  static SkerrowError invalid_key() { return SkerrowError(Kind::InvalidKey); }
  static SkerrowError invalid_stream_token() { return SkerrowError(Kind::InvalidStreamToken); }
  static SkerrowError stream_closed() { return SkerrowError(Kind::StreamClosed); }
  /// Wraps any other error (its message and causes) where it arose.
  static SkerrowError internal(Error e) { return SkerrowError(Kind::Internal, std::move(e)); }
  static SkerrowError h3(Error e) { return SkerrowError(Kind::H3, std::move(e)); }
  static SkerrowError h3_stream(Error e) { return SkerrowError(Kind::H3Stream, std::move(e)); }
  static SkerrowError unexpected_status(uint16_t status) {
    SkerrowError e(Kind::UnexpectedStatus);
    e.status_ = status;
    return e;
  }

  Kind kind() const { return kind_; }
  /// The variant's name ("Connect").
  std::string_view name() const;
  /// What users are shown: the variant's fixed text ("Connection failed");
  /// only UnexpectedStatus adds its number.
  std::string display() const;
  /// The name, with the payload in parentheses for the variants that carry one.
  std::string debug() const;
  /// The error payload, for the variants that carry one.
  const Error* cause() const { return cause_ ? &*cause_ : nullptr; }
  uint16_t status() const { return status_; }

  /// As the program's error: the display text caused by the payload, with
  /// code "peer_transfer" and this value as its detail.
  Error to_error() const;

 private:
  explicit SkerrowError(Kind kind, std::optional<Error> cause = std::nullopt)
      : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  std::optional<Error> cause_;
  uint16_t status_ = 0;
};

}  // namespace corvane::skerrow
