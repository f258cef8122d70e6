/*
 * Holds the map between the store's tables and the lists of an export, as plain data that callers
 * walk in order. An entry pairs a list with its table, the statement that makes the table in a
 * scratch database, and its column-to-field pairs. In each entry the pairs follow the column order
 * of the CREATE TABLE text and the identifying columns come first, so neither can be reordered
 * alone.
 */
#include "vask_cli/export_tables.h"

namespace vaskcli {

const std::vector<ExportTable>& exportTables() {
  // Built once, on the first call, and the reference stays valid until the program exits. A
  // field's name differs from its column's in links (tsChanged), constraints (type) and upgrades
  // (both). The last number counts leading pairs: with 2, a link is named by collectionID and
  // payloadID, while its state and time are content.
  static const std::vector<ExportTable> tables = {
      {"pcd_meta",
       "pcd_meta",
       "CREATE TABLE pcd_meta (key TEXT, value TEXT)",
       {{"key", "key"}, {"value", "value"}},
       1},
      {"collections",
       "tolm_collection",
       "CREATE TABLE tolm_collection (collectionID TEXT, collectionPayloadID TEXT, tsInstalled "
       "INT, tsModified INT)",
       {{"collectionID", "collectionID"},
        {"collectionPayloadID", "collectionPayloadID"},
        {"tsInstalled", "tsInstalled"},
        {"tsModified", "tsModified"}},
       1},
      {"payloads",
       "tolm_payload",
       "CREATE TABLE tolm_payload (payloadID TEXT, productFamily TEXT, productName TEXT, version "
       "TEXT, signature TEXT)",
       {{"payloadID", "payloadID"},
        {"productFamily", "productFamily"},
        {"productName", "productName"},
        {"version", "version"},
        {"signature", "signature"}},
       1},
      {"links",
       "tolm_collection_payload",
       "CREATE TABLE tolm_collection_payload (collectionID TEXT, payloadID TEXT, installState "
       "INT, tsInstalled INTEGER)",
       {{"collectionID", "collectionID"},
        {"payloadID", "payloadID"},
        {"installState", "installState"},
        {"tsInstalled", "tsChanged"}},
       2},
      {"constraints",
       "tolm_payload_constraint",
       "CREATE TABLE tolm_payload_constraint (payloadID TEXT, payloadIDb TEXT, constraintType "
       "INTEGER)",
       {{"payloadID", "payloadID"}, {"payloadIDb", "payloadIDb"}, {"constraintType", "type"}},
       3},
      {"collectionData",
       "collection_data",
       "CREATE TABLE collection_data (collectionID TEXT, domain TEXT, key TEXT, value TEXT)",
       {{"collectionID", "collectionID"}, {"domain", "domain"}, {"key", "key"}, {"value", "value"}},
       3},
      {"payloadData",
       "payload_data",
       "CREATE TABLE payload_data (payloadID TEXT, domain TEXT, key TEXT, value TEXT)",
       {{"payloadID", "payloadID"}, {"domain", "domain"}, {"key", "key"}, {"value", "value"}},
       3},
      {"upgrades",
       "upgraded_payloads",
       "CREATE TABLE upgraded_payloads (payloadIDOriginal TEXT, payloadIDUpgraded TEXT)",
       {{"payloadIDOriginal", "superseded"}, {"payloadIDUpgraded", "replacedBy"}},
       1},
  };
  return tables;
}

}  // namespace vaskcli
