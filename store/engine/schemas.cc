// The statement lists of the three schema sets. Every text is part of the
// file format: SQLite keeps each CREATE text in the file, so a byte changed
// here is a different schema on disk.
#include "vask/schemas.h"

#include "vask/store_layout.h"

// The texts below are bytes of the file format, not code to lay out.
// clang-format off

// Version 1: tables, the triggers that keep references, the version rows.
const char* gVaskSchema_v1[] = {
    "CREATE TABLE pcd_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) );",
    "CREATE TABLE tolm_payload ( payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, PRIMARY KEY (payloadID) );",
    "CREATE TABLE tolm_collection ( collectionID TEXT NOT NULL, collectionPayloadID TEXT NOT NULL REFERENCES tolm_payload (payloadID) ON DELETE RESTRICT, tsInstalled INT, tsModified INT, PRIMARY KEY (collectionID) );",
    "CREATE TABLE tolm_collection_payload ( collectionID TEXT NOT NULL REFERENCES tolm_collection (collectionID) ON DELETE CASCADE, payloadID TEXT NOT NULL REFERENCES tolm_payload (payloadID) ON DELETE RESTRICT, installState INT NOT NULL DEFAULT 0, tsInstalled INTEGER, PRIMARY KEY (collectionID, payloadID) );",
    "CREATE TABLE tolm_payload_constraint ( payloadID TEXT NOT NULL REFERENCES tolm_payload (payloadID) ON DELETE CASCADE, payloadIDb TEXT NOT NULL, constraintType INTEGER NOT NULL, PRIMARY KEY (payloadID, payloadIDb, constraintType) );",
    "CREATE TABLE collection_data ( collectionID TEXT NOT NULL REFERENCES tolm_collection (collectionID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (collectionID, domain, key) );",
    "CREATE TABLE payload_data ( payloadID TEXT NOT NULL REFERENCES tolm_payload (payloadID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (payloadID, domain, key) );",
    "CREATE TABLE upgraded_payloads ( payloadIDOriginal TEXT NOT NULL REFERENCES tolm_payload (payloadID), payloadIDUpgraded TEXT NOT NULL REFERENCES tolm_payload (payloadID), PRIMARY KEY (payloadIDOriginal) );",
    "CREATE TRIGGER ctd_tolm_payload BEFORE DELETE ON tolm_payload FOR EACH ROW BEGIN DELETE FROM tolm_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM tolm_payload_constraint WHERE payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDOriginal = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = OLD.payloadID; END;",
    "CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM tolm_collection WHERE collectionID = NEW.collectionID) IS NULL; END;",
    "CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM tolm_collection WHERE collectionID = NEW.collectionID) IS NULL; END;",
    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM tolm_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM tolm_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctd_tolm_collection BEFORE DELETE ON tolm_collection FOR EACH ROW BEGIN DELETE FROM tolm_collection_payload WHERE collectionID = OLD.collectionID; DELETE FROM collection_data WHERE collectionID = OLD.collectionID; END;",
    "CREATE TRIGGER cti_tolm_collection_payload BEFORE INSERT ON tolm_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_tolm_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM tolm_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'cti_tolm_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM tolm_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_tolm_collection_payload BEFORE UPDATE ON tolm_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_tolm_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM tolm_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'ctu_tolm_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM tolm_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctd_tolm_collection_payload BEFORE DELETE ON tolm_collection_payload FOR EACH ROW WHEN OLD.installState != 0 BEGIN SELECT RAISE(ABORT, 'ctd_tolm_collection_payload: Payload must be marked as uninstalled before removing'); END;",
    "CREATE TRIGGER cti_tolm_payload_constraint BEFORE INSERT ON tolm_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_tolm_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM tolm_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_tolm_payload_constraint BEFORE UPDATE ON tolm_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_tolm_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM tolm_payload WHERE payloadID = NEW.payloadID) IS NULL; END;",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 1);",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', 1);",
    nullptr,
};

// Version 2: collapse upgrade chains (ten passes), then keep them flat.
const char* gVaskSchema_v2[] = {
    "UPDATE pcd_meta SET value = 2 WHERE key = 'schema_version';",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT second_upgraded.payloadIDUpgraded FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal WHERE upgraded_payloads.payloadIDOriginal = first_upgraded.payloadIDOriginal) WHERE payloadIDOriginal IN (SELECT first_upgraded.payloadIDOriginal FROM upgraded_payloads AS first_upgraded INNER JOIN upgraded_payloads AS second_upgraded ON first_upgraded.payloadIDUpgraded = second_upgraded.payloadIDOriginal);",
    "CREATE TRIGGER insert_upgraded_payloads AFTER INSERT ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END;",
    "CREATE TRIGGER update_upgraded_payloads AFTER UPDATE ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END;",
    nullptr,
};

// Version n stands at index n - 1, and the null ends the array: two lists and the null make the 3
// entries asserted below. The second list is a step from version 1, not a whole schema, so the
// lists must run in order. It raises schema_version to 2 and leaves schema_compatibility_version
// at 1. Its passes turn A to B, B to C into A to C, and must precede the triggers, which adjust
// just the row being written. A new version goes before the null, together with a higher
// kVaskiNewestSchemaVersion.
const char** gVaskSchemas[] = {gVaskSchema_v1, gVaskSchema_v2, nullptr};
// One statement list per version, up to the newest the layout names.
static_assert(sizeof gVaskSchemas / sizeof gVaskSchemas[0] == kVaskiNewestSchemaVersion + 1);

// The media database; it records no version.
const char* gmediadbSchema_v1[] = {
    "CREATE TABLE Suites( ProductID TEXT NOT NULL, group_name TEXT NOT NULL, group_family TEXT NOT NULL, display_name TEXT NOT NULL, PRIMARY KEY (ProductID) );",
    "CREATE TABLE SuitePayloads( ProductID TEXT NOT NULL REFERENCES Suites (ProductID),PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),PRIMARY KEY (ProductID, PayloadID) );",
    "CREATE TABLE Payloads( PayloadID TEXT NOT NULL, payload_family TEXT NOT NULL,payload_name TEXT NOT NULL, payload_version TEXT NOT NULL,payload_type TEXT NOT NULL,PRIMARY KEY (PayloadID) );",
    "CREATE TABLE Branding ( ProductID TEXT NOT NULL REFERENCES Suites (ProductID),resource_type TEXT NOT NULL,resource_data TEXT NOT NULL,PRIMARY KEY (ProductID, resource_type) );",
    "CREATE TABLE PayloadData( PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),domain TEXT NOT NULL,key TEXT NOT NULL,value TEXT NOT NULL,PRIMARY KEY (PayloadID, domain, key) );",
    "CREATE TABLE DependencyData( PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),PayloadIDb TEXT ,type TEXT NOT NULL ,product_family TEXT, product_name TEXT, version TEXT, PRIMARY KEY (PayloadID,PayloadIDb,type,product_family,product_name,version));",
    "CREATE TABLE EULA_Files( productID TEXT NOT NULL, langCode TEXT NOT NULL,eula TEXT NOT NULL,PRIMARY KEY (productID, langCode) );",
    "CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites FOR EACH ROW BEGIN DELETE FROM SuitePayloads WHERE ProductID = OLD.ProductID;DELETE FROM Branding WHERE ProductID = OLD.ProductID;END;",
    "CREATE TRIGGER ctd_Payloads BEFORE DELETE ON Payloads FOR EACH ROW BEGIN DELETE FROM DependencyData WHERE PayloadID = OLD.PayloadID;DELETE FROM PayloadData WHERE PayloadID = OLD.PayloadID; DELETE FROM SuitePayloads WHERE PayloadID = OLD.PayloadID; END;",
    "CREATE TRIGGER cti_PayloadData BEFORE INSERT ON PayloadData FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_PayloadData: PayloadID is invalid.') WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_PayloadData BEFORE UPDATE ON PayloadData FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_PayloadData: PayloadID is invalid.') WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;",
    "CREATE TRIGGER cti_DependencyData BEFORE INSERT ON DependencyData FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_DependencyData: PayloadID is invalid.') WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_DependencyData BEFORE UPDATE ON DependencyData FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_DependencyData: PayloadID is invalid.') WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;",
    nullptr,
};

// SuitePayloads may name Payloads before that table exists, since SQLite looks up a referenced
// table when rows change, but each trigger must follow the table it is on. Deleting a suite
// removes its SuitePayloads and Branding rows and keeps the payloads; deleting a payload removes
// its data, dependencies and suite links. The insert and update triggers check PayloadID in
// PayloadData and DependencyData even on a connection with foreign keys off. PayloadIDb is not
// checked. NULLs in the DependencyData key count as distinct, so rows alike except for a NULL
// there can repeat.
const char** gMdbSchemas[] = {gmediadbSchema_v1, nullptr};

// The pdb database. The tab in the payloads statement and the missing
// semicolons of the dependency_type rows are part of the stored format.
const char* gpdbSchema_v1[] = {
    "CREATE TABLE pcd_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) );",
    "CREATE TABLE payloads( PayloadID TEXT NOT NULL, productFamily TEXT ,productName TEXT , version TEXT , signature TEXT ,\tinstallState INT NOT NULL DEFAULT 0, installTime INT, PRIMARY KEY (PayloadID) );",
    "CREATE TABLE dependencies( PayloadID TEXT NOT NULL REFERENCES payloads(PayloadID) ON DELETE CASCADE, PayloadIDb TEXT NOT NULL, type INTEGER NOT NULL REFERENCES dependency_types(type), PRIMARY KEY (PayloadID, PayloadIDb) );",
    "CREATE TABLE dependency_type( type INTEGER NOT NULL, description TEXT NOT NULL, PRIMARY KEY (type) );",
    "CREATE TABLE payload_data ( PayloadID TEXT NOT NULL REFERENCES payloads (PayloadID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (PayloadID, domain, key) );",
    "CREATE TABLE upgraded_payloads ( payloadIDOriginal TEXT NOT NULL , payloadIDUpgraded TEXT NOT NULL REFERENCES payloads (PayloadID), PRIMARY KEY (payloadIDOriginal, payloadIDUpgraded) );",
    "CREATE TABLE user_actions ( product_id TEXT NOT NULL, actor TEXT , time_action TEXT NOT NULL);",
    "CREATE TRIGGER ctd_payloads BEFORE DELETE ON payloads FOR EACH ROW BEGIN DELETE FROM dependencies WHERE PayloadID = OLD.PayloadID;DELETE FROM payload_data WHERE PayloadID = OLD.PayloadID; END;",
    "CREATE TRIGGER cti_dependencies BEFORE INSERT ON dependencies FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_dependencies: PayloadID is invalid.') WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_dependencies BEFORE UPDATE ON dependencies FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_dependencies: PayloadID is invalid.') WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;",
    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_payload_data: PayloadID is invalid.') WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;",
    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_payload_data: PayloadID is invalid.') WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 1);",
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', 1);",
    "INSERT INTO dependency_type VALUES (0,'Conflicts')",
    "INSERT INTO dependency_type VALUES (1,'Upgrades')",
    "INSERT INTO dependency_type VALUES (2,'Requires')",
    "INSERT INTO dependency_type VALUES (3,'Required')",
    "INSERT INTO dependency_type VALUES (4,'Critical')",
    "INSERT INTO dependency_type VALUES (5,'Recommended')",
    "INSERT INTO dependency_type VALUES (6,'loadPatch')",
    "INSERT INTO dependency_type VALUES (7,'loadLangPack')",
    nullptr,
};

// Each text has to be run as a statement of its own: the dependency_type rows have no semicolon,
// so joining the list into one script would not parse. The version numbers are inserted as
// integers but stored as the text '1', because the value column has TEXT affinity. The key of
// dependencies leaves out the type, so a pair of payloads holds one dependency, where
// tolm_payload_constraint allows one per type. The key of upgraded_payloads is the pair, so one
// original may have several upgrades here, and the original need not be a row of payloads.
const char** gPdbSchemas[] = {gpdbSchema_v1, nullptr};

// clang-format on
