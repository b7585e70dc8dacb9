// The catalog-reference reader shared by the envelope (which reads the "ref"
// of a reply in text order) and the record and error-detail readers (which
// read document values).
#pragma once

#include "api/decode.h"
#include "api/json_text.h"
#include "api/records.h"

namespace corvane::api::internal {

enum class RefSource : uint8_t {
  /// The envelope's "ref", straight from the text: a repeated key fails, and
  /// the kind may also be given as its index 0, 1 or 2.
  Envelope,
  /// A reference inside a record or an error detail: one value per key, and
  /// only the kind's name is accepted.
  Document,
};

/// Reads a reference given as an object tagged by "type" (at any position)
/// or as an array whose first element is the kind.
Decoded<CatalogRef> read_catalog_ref(const OrderedJson& value, RefSource source);

}  // namespace corvane::api::internal
