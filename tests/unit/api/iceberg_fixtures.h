// Iceberg table metadata that reads: the smallest object each format version accepts.
#pragma once

namespace corvane::testing {

/// Version 2: one schema, one partition spec, one sort order, no snapshot.
inline constexpr const char kIcebergMetadataV2[] =
    R"({"format-version":2,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"s3://b/t",)"
    R"("last-sequence-number":0,"last-updated-ms":1602638573590,"last-column-id":1,)"
    R"("schemas":[{"type":"struct","schema-id":0,"fields":[{"id":1,"name":"x","required":true,"type":"long"}]}],)"
    R"("current-schema-id":0,"partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,)"
    R"("last-partition-id":999,"sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0})";

}  // namespace corvane::testing
