/*
 * Runs the SQL derivations alkis_nachbearbeitung, alb_nachbearbeitung and intoHoehenfestpunkte,
 * which build alkis_flurstuecke, alkis_gebaeude, alb_flurstuecke and hoehenfestpunkte from
 * imported objects. Each test creates the object tables it needs, stages rows in alkistemp with
 * Stage and relations with Relation, and moves them into place with temp2alkis(). It then calls a
 * derivation and compares its result as one aggregated text. One test runs each derivation beside
 * a reference copy on a larger fixture and demands the same rows, and the last checks how
 * kelpora_type_geometry_column registers a geometry column.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "SchemaFixture.h"
#include "TestDatabase.h"

namespace {
// Staged rows go through temp2alkis() as after a real import; absent values as the writer binds
// them (text '', integer -99).
std::string Stage(const std::string& type, const std::string& gmlId, const std::string& columns,
                  const std::string& values, const std::string& beginn = "2024-10-15 07:55:13",
                  const std::string& ende = "1899-12-30") {
    // The lowered type names both the staging table and the tablename value, and every row gets
    // the same modellart. Extra columns and values are appended in the same order, so their counts
    // must match. Rows with the default ende count as current: in StageParcels they reach
    // alkis_flurstuecke, while rows given a later ende do not.
    return "INSERT INTO alkistemp." + Lower(type) + " (gml_id, tablename, beginn, ende, modellart" +
           (columns.empty() ? "" : ", " + columns) + ") VALUES ('" + gmlId + "', '" + Lower(type) + "', '" +
           beginn + "', '" + ende + "', '10000000000000000000'" + (values.empty() ? "" : ", " + values) +
           ");";
}

std::string Relation(const std::string& from, const std::string& to, const std::string& name) {
    // The relation type is looked up in parserelations by name; an unknown name selects no row, so
    // nothing is inserted.
    return "INSERT INTO alkistemp.id_refs (gml_id, id_ref, typ, beginn) SELECT '" + from + "', '" + to +
           "', typ, '2024-10-15' FROM parserelations WHERE typbez = '" + name + "';";
}

// The values in StageParcels follow this column order.
const char* const kParcelColumns =
    "geo, gemarkung_land, gemarkung_gemarkungsnummer, flurnummer, "
    "flurstuecksnummer_zaehler, flurstuecksnummer_nenner, flurstueckskennzeichen, "
    "amtlicheflaeche";

void StageParcels(TTestDatabase& db) {
    CreateObjectTables(db, "AX_Flurstueck");
    CreateObjectTables(db, "AX_Gemarkung");
    // Stages four parcel versions and one Gemarkung: the current Ehc with a 10 by 10 square, Ehc's
    // closed former version, the ended Del, and Eh2 without a Kennzeichen. Only Ehc and Eh2 are
    // expected among the derived parcels.
    db.Exec(
        Stage("AX_Flurstueck", "DENW36AL10000Ehc", kParcelColumns,
              "ST_GeometryFromText('POLYGON((0 0,10 0,10 10,0 10,0 0))', 25832), '05', '4320', 25, 8, '', "
              "'05432002500008______', 110397.0") +
        // Its former version, closed when the current one began.
        Stage("AX_Flurstueck", "DENW36AL10000Ehc", kParcelColumns,
              "NULL, '05', '4320', 25, 7, '', '05432002500007______', 1.0", "2020-01-01",
              "2024-10-15 07:55:13") +
        // A parcel that has ended (merged away) has no current version.
        Stage("AX_Flurstueck", "DENW36AL10000Del", kParcelColumns,
              "NULL, '05', '4320', 25, 9, '', '05432002500009______', 5.0", "2020-01-01",
              "2024-10-15 07:55:13") +
        // No Flurstueckskennzeichen delivered, no Flur (-99): put together from its parts.
        Stage("AX_Flurstueck", "DENW36AL10000Eh2", kParcelColumns,
              "NULL, '05', '4320', -99, 12, '3', '', 12.5") +
        Stage("AX_Gemarkung", "DENW36AL0000Gmk1", "schluessel_land, schluessel_gemarkungsnummer, bezeichnung",
              "'05', '4320', 'Duisdorf'"));
}
} // namespace

TEST(AlkisNachbearbeitung, DerivesCurrentParcelsWithKennzeichenGemarkungAndArea) {
    TTestDatabase db;
    StageParcels(db);
    db.Exec("SELECT temp2alkis()");

    db.Exec("SELECT alkis_nachbearbeitung()");
    // Eh2's Kennzeichen is put together from land 05, Gemarkung 4320, Flur 000, Zaehler 00012,
    // Nenner 0003 and "__", giving 054320000000120003__, while a delivered one is taken as it is.
    // concat_ws drops NULLs, so Eh2's Flur -99 and Ehc's empty Nenner leave no field: both end up
    // NULL. The square gives geometrie_flaeche 100.
    EXPECT_EQ(
        db.Scalar("SELECT string_agg(concat_ws('|', gml_id, flurstueckskennzeichen, gemarkung, flurnummer, "
                  "zaehler, nenner, amtliche_flaeche, geometrie_flaeche), ' ' ORDER BY gml_id) FROM "
                  "alkis_flurstuecke"),
        "DENW36AL10000Eh2|054320000000120003__|Duisdorf|12|3|12.5 "
        "DENW36AL10000Ehc|05432002500008______|Duisdorf|25|8|110397|100");
}

TEST(AlkisNachbearbeitung, FindsParcelsInTablesPerObjectTypeGroup) {
    TTestDatabase db;
    // The group table og_11 is created from the public twin of ObjectTableSql and filled directly,
    // without staging or temp2alkis.
    db.Exec(ObjectTableSql(db, "11", true).publicTwin);
    db.Exec(
        "INSERT INTO og_11 (gml_id, beginn, ende, oa, gemarkung_land, gemarkung_gemarkungsnummer, "
        "flurnummer, "
        "flurstuecksnummer_zaehler, flurstueckskennzeichen) VALUES "
        "('DENW36AL10000Ehc', '2024-10-15', '1899-12-30', 'AX_Flurstueck', '05', '4320', 25, 8, ''),"
        "('DENW36AL0000Grz1', '2024-10-15', '1899-12-30', 'AX_BesondereFlurstuecksgrenze', NULL, NULL, -99, "
        "-99, '')");

    // Of the rows in og_11, only the one whose oa is AX_Flurstueck becomes a parcel.
    db.Exec("SELECT alkis_nachbearbeitung()");
    EXPECT_EQ(
        db.Scalar("SELECT string_agg(gml_id || '|' || flurstueckskennzeichen, ' ') FROM alkis_flurstuecke"),
        "DENW36AL10000Ehc|05432002500008______");
}

TEST(AlkisNachbearbeitung, DerivesBuildingsWithFunctionAndAddresses) {
    TTestDatabase db;
    CreateObjectTables(db, "AX_Gebaeude");
    CreateObjectTables(db, "AX_LagebezeichnungMitHausnummer");
    CreateObjectTables(db, "AX_LagebezeichnungKatalogeintrag");
    CreateStagingIdRefs(db);
    // An address either comes as unencoded text or as land, Regierungsbezirk, Kreis, Gemeinde and
    // Lage keys that match a catalogue entry; both carry the house number.
    const std::string address =
        "lagebezeichnung_unverschluesselt, lagebezeichnung_verschluesselt_land, "
        "lagebezeichnung_verschluesselt_regierungsbezirk, lagebezeichnung_verschluesselt_kreis, "
        "lagebezeichnung_verschluesselt_gemeinde, lagebezeichnung_verschluesselt_lage, hausnummer";
    db.Exec(Stage("AX_Gebaeude", "DENW36AL10000Egu", "gebaeudefunktion, geo",
                  "'2500', ST_GeometryFromText('POINT(1 1)', 25832)") +
            Stage("AX_Gebaeude", "DENW36ALTEST0001", "gebaeudefunktion", "'1000'") +
            Stage("AX_LagebezeichnungMitHausnummer", "DENW36AL0000Lmh1", address,
                  "'', '05', '3', '14', '000', '01234', '12'") +
            Stage("AX_LagebezeichnungMitHausnummer", "DENW36AL0000Lmh2", address,
                  "'Am Hof', '', '', '', '', '', '3a'") +
            Stage("AX_LagebezeichnungKatalogeintrag", "DENW36AL0000Kat1",
                  "schluessel_land, schluessel_regierungsbezirk, schluessel_kreis, schluessel_gemeinde, "
                  "schluessel_lage, bezeichnung",
                  "'05', '3', '14', '000', '01234', 'Hauptstraße'") +
            Relation("DENW36AL10000Egu", "DENW36AL0000Lmh1", "zeigtAuf") +
            Relation("DENW36AL10000Egu", "DENW36AL0000Lmh2", "zeigtAuf") +
            Relation("DENW36ALTEST0001", "DENW36AL0000Lmh2", "zeigtAuf"));
    // temp2alkis moves the staged rows into place, and the end set afterwards on id_refs is what
    // the derivation reads.
    db.Exec("SELECT temp2alkis()");
    // The second building's address relation has ended.
    db.Exec("UPDATE id_refs SET ende = '2024-10-16 08:00:00' WHERE gml_id = 'DENW36ALTEST0001'");

    db.Exec("SELECT alkis_nachbearbeitung()");
    // Egu gets both addresses, the plain "Am Hof 3a" and the catalogue's "Hauptstraße 12", joined
    // by "; ". The only relation of DENW36ALTEST0001 has ended, so it has no address, and having
    // no geometry, it shows just its function.
    EXPECT_EQ(
        db.Scalar("SELECT string_agg(concat_ws('|', gml_id, gebaeudefunktion, adresse, ST_AsText(geo)), ' ' "
                  "ORDER BY gml_id) FROM alkis_gebaeude"),
        "DENW36AL10000Egu|2500|Am Hof 3a; Hauptstraße 12|POINT(1 1) DENW36ALTEST0001|1000");
}

TEST(AlbNachbearbeitung, FollowsBookingSheetNameNumberAndPerson) {
    TTestDatabase db;
    StageParcels(db);
    for (const char* type :
         {"AX_Buchungsstelle", "AX_Buchungsblatt", "AX_Namensnummer", "AX_Person", "AX_Anschrift"})
        CreateObjectTables(db, type);
    CreateStagingIdRefs(db);
    // The chain runs from parcel (istGebucht) to booking, from booking and Namensnummer
    // (istBestandteilVon) to sheet, from Namensnummer (benennt) to person, and from person (hat)
    // to address.
    db.Exec(Stage("AX_Buchungsstelle", "BS1", "laufendenummer, buchungsart", "'0001', '1100'") +
            Stage("AX_Buchungsstelle", "BS2", "laufendenummer, buchungsart", "'0002', '1301'") +
            Stage("AX_Buchungsblatt", "BB1", "buchungsblattkennzeichen", "'0543200001234'") +
            Stage("AX_Buchungsblatt", "BB2", "buchungsblattkennzeichen", "'0543200005678'") +
            Stage("AX_Namensnummer", "NN1", "laufendenummernachdin1421, anteil_zaehler, anteil_nenner",
                  "'0001.01', 1, 2") +
            Stage("AX_Namensnummer", "NN2", "laufendenummernachdin1421, anteil_zaehler, anteil_nenner",
                  "'0001.02', 1, 2") +
            Stage("AX_Namensnummer", "NN3", "laufendenummernachdin1421, anteil_zaehler, anteil_nenner",
                  "'0001', NULL, NULL") +
            Stage("AX_Person", "PE1", "nachnameoderfirma, vorname", "'Müller', 'Anna'") +
            Stage("AX_Person", "PE2", "nachnameoderfirma, vorname", "'Müller', 'Bernd'") +
            Stage("AX_Person", "PE3", "nachnameoderfirma, vorname", "'Stadt Bonn', ''") +
            Stage("AX_Anschrift", "AN1", "strasse, hausnummer, postleitzahlpostzustellung, ort_post",
                  "'Am Hof', '3a', '53111', 'Bonn'") +
            Relation("DENW36AL10000Ehc", "BS1", "istGebucht") + Relation("BS1", "BB1", "istBestandteilVon") +
            Relation("NN1", "BB1", "istBestandteilVon") + Relation("NN2", "BB1", "istBestandteilVon") +
            Relation("NN1", "PE1", "benennt") + Relation("NN2", "PE2", "benennt") +
            Relation("PE1", "AN1", "hat") +
            // A right on the parcel's booking held in another sheet.
            Relation("BS2", "BS1", "an") + Relation("BS2", "BB2", "istBestandteilVon") +
            Relation("NN3", "BB2", "istBestandteilVon") + Relation("NN3", "PE3", "benennt"));
    db.Exec("SELECT temp2alkis()");

    // Four rows: Eh2 alone, Ehc once for each Namensnummer of BB1, and once more for BS2, which
    // holds a right (an) on BS1 in the sheet BB2.
    EXPECT_EQ(db.Scalar("SELECT alb_nachbearbeitung()"), "4");
    // Anteil reads zaehler/nenner, as in "1/2". NN3 without either has none, Bernd has no address,
    // and Eh2 shows only its Kennzeichen; Del, having ended, is absent.
    EXPECT_EQ(
        db.Scalar(
            "SELECT string_agg(concat_ws('|', flurstueckskennzeichen, buchungsstelle_gml_id, "
            "buchungsart, buchungsblattkennzeichen, namensnummer, anteil, nachname_oder_firma, vorname, "
            "anschrift), E'\\n' ORDER BY flurstueckskennzeichen, buchungsblattkennzeichen, namensnummer) "
            "FROM alb_flurstuecke"),
        "054320000000120003__\n"
        "05432002500008______|BS1|1100|0543200001234|0001.01|1/2|Müller|Anna|Am Hof 3a, 53111 Bonn\n"
        "05432002500008______|BS1|1100|0543200001234|0001.02|1/2|Müller|Bernd\n"
        "05432002500008______|BS2|1301|0543200005678|0001|Stadt Bonn");
}

TEST(Nachbearbeitung, WorksOnWhatWasImportedWithoutSourceTables) {
    TTestDatabase db;
    // With no object tables at all, each derivation returns 0 and its table still exists, empty.
    EXPECT_EQ(db.Scalar("SELECT alkis_nachbearbeitung()"), "0");
    EXPECT_EQ(db.Scalar("SELECT alb_nachbearbeitung()"), "0");
    EXPECT_EQ(db.Scalar("SELECT intoHoehenfestpunkte()"), "0");
    for (const char* table : {"alkis_flurstuecke", "alkis_gebaeude", "alb_flurstuecke", "hoehenfestpunkte"})
        EXPECT_EQ(db.Scalar(std::string("SELECT count(*) FROM ") + table), "0") << table;

    // Parcels alone: the ALB view lists them without owners; a second run rebuilds the tables.
    StageParcels(db);
    db.Exec("SELECT temp2alkis()");
    // Two parcels without bookings give two rows on both runs, so a second run rebuilds rather
    // than adds, and neither row has a person.
    EXPECT_EQ(db.Scalar("SELECT alb_nachbearbeitung()"), "2");
    EXPECT_EQ(db.Scalar("SELECT alb_nachbearbeitung()"), "2");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM alb_flurstuecke WHERE person_gml_id IS NULL"), "2");
}

TEST(IntoHoehenfestpunkte, CollectsNumberHeightsAndPositionOfHeightControlPoints) {
    TTestDatabase db;
    for (const char* type : {"AX_Hoehenfestpunkt", "AX_PunktortAU", "AX_PunktortAG"})
        CreateObjectTables(db, type);
    CreateStagingIdRefs(db);
    // Heights come as text with a decimal comma, as the staged values show.
    const std::string heights = "hoehe_5783, de_dhhn92_nh, hoehe_7837, de_dhhn2016_nh, etrs89_h";
    db.Exec(Stage("AX_Hoehenfestpunkt", "DEYK40CW6013RNC0", "punktkennung", "'510800100'") +
            Stage("AX_Hoehenfestpunkt", "DENW36AL0000HFP2", "punktkennung, " + heights,
                  "'510800200', '', '', '', '', '45,1 56,2 12,3'") +
            // A height point: the writer turned its geometry into the height columns.
            Stage("AX_PunktortAU", "DENW36AL0000PAU1", heights, "'123,456', '123,456', '', '', ''") +
            Stage("AX_PunktortAG", "DENW36AL0000PAG1", "geo",
                  "ST_GeometryFromText('POINT(369818.203 5614520.625)', 25832)") +
            Relation("DENW36AL0000PAU1", "DEYK40CW6013RNC0", "istTeilVon") +
            Relation("DENW36AL0000PAG1", "DEYK40CW6013RNC0", "istTeilVon"));
    db.Exec("SELECT temp2alkis()");

    // Two points: HFP1 takes its height from the AU location and its position from the AG
    // location, both linked to it by istTeilVon. HFP2 has only its own heights and no position.
    EXPECT_EQ(db.Scalar("SELECT intoHoehenfestpunkte()"), "2");
    // Decimal commas become points, so '123,456' gives 123.456. Of HFP2's three etrs89_h values
    // only the last, 12,3, appears, as 12.3.
    EXPECT_EQ(
        db.Scalar("SELECT string_agg(concat_ws('|', gml_id, punktkennung, hoehe_dhhn92, hoehe_dhhn2016, "
                  "hoehe_etrs89, ST_AsText(geo)), ' ' ORDER BY gml_id) FROM hoehenfestpunkte"),
        "DEYK40CW6013RNC0|510800100|123.456|POINT(369818.203 5614520.625) DENW36AL0000HFP2|510800200|12.3");
}

namespace {
std::string ReadSourceFile(const std::string& relative) {
    // Paths are relative to KELPORA_SOURCE_DIR. A missing file fails the test but still yields an
    // empty text, so the checks after it fail as well.
    std::ifstream in(std::string(KELPORA_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(in) << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Name, position and type of every column of a table, one text.
std::string ColumnsOf(TTestDatabase& db, const std::string& schema, const std::string& table) {
    // attnum > 0 leaves out system columns and NOT attisdropped leaves out dropped ones, so two
    // tables built alike give equal texts.
    return db.Scalar("SELECT string_agg(attname || ' ' || format_type(atttypid, NULL), ', ' ORDER BY attnum) "
                     "FROM pg_attribute WHERE attrelid = '" +
                     schema + "." + table + "'::regclass AND attnum > 0 AND NOT attisdropped");
}
} // namespace

// The derived tables grow linearly with the data since their derivation was rewritten; they must hold
// exactly the rows they held before. The derivation as it was is kept beside the test
// (data/derived_tables_before.sql, writing to the schema "reference"); both run on a small district that
// takes every path of it, and every table must match row by row, duplicates included.
TEST(DerivedTables, HoldTheSameRowsAsTheDerivationBeforeItWasRewritten) {
    TTestDatabase db;
    for (const char* type :
         {"AX_Flurstueck", "AX_Gemarkung", "AX_Buchungsstelle", "AX_Buchungsblatt", "AX_Namensnummer",
          "AX_Person", "AX_Anschrift", "AX_Gebaeude", "AX_LagebezeichnungMitHausnummer",
          "AX_LagebezeichnungKatalogeintrag", "AX_Hoehenfestpunkt", "AX_PunktortAU", "AX_PunktortAG"})
        CreateObjectTables(db, type);
    CreateStagingIdRefs(db);
    db.Exec(ReadSourceFile("tests/dbschema/data/district_fixture.sql"));
    db.Exec("SELECT temp2alkis()");
    // Relations that have ended: a booking, an owner's address, a building's address, a point location.
    db.Exec("UPDATE id_refs SET ende = '2024-10-16 08:00:00' WHERE (gml_id, id_ref) IN ("
            "('DENW36ALFS000002', 'DENW36ALBS000002'), ('DENW36ALPE000002', 'DENW36ALAN000003'), "
            "('DENW36ALGB000001', 'DENW36ALLM000002'), ('DENW36ALPU000001', 'DENW36ALHF000002'))");
    // Only the four relations ended just above count as not current.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM id_refs WHERE NOT kelpora_is_current(ende)"), "4");
    db.Exec(ReadSourceFile("tests/dbschema/data/derived_tables_before.sql"));
    // Without statistics the derivation before planned for empty tables and took minutes even here.
    db.Exec("ANALYZE");

    struct Step {
        const char* function;
        std::vector<const char*> tables;
    };
    const Step steps[] = {{"alkis_nachbearbeitung", {"alkis_flurstuecke", "alkis_gebaeude"}},
                          {"alb_nachbearbeitung", {"alb_flurstuecke"}},
                          {"intoHoehenfestpunkte", {"hoehenfestpunkte"}}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.function);
        // Each derivation must return the same value as its reference_ counterpart.
        EXPECT_EQ(db.Scalar(std::string("SELECT ") + step.function + "()"),
                  db.Scalar(std::string("SELECT reference_") + step.function + "()"));
        for (const char* table : step.tables) {
            SCOPED_TRACE(table);
            // Columns must match in name, order and type before rows are compared.
            EXPECT_EQ(ColumnsOf(db, "public", table), ColumnsOf(db, "reference", table));
            const std::string now = std::string("SELECT t::text FROM public.") + table + " t";
            const std::string before = std::string("SELECT t::text FROM reference.") + table + " t";
            // EXCEPT ALL subtracts rows with their multiplicity, so a row held twice on one side
            // and once on the other is left over once. Each left-over row is marked with the side
            // holding it, and coalesce turns no difference into the empty text.
            EXPECT_EQ(
                db.Scalar("SELECT coalesce(string_agg(side || ' ' || row, E'\\n' ORDER BY row, side), '') "
                          "FROM ((SELECT 'now' AS side, * FROM (" +
                          now + " EXCEPT ALL " + before + ") a) UNION ALL (SELECT 'before', * FROM (" +
                          before + " EXCEPT ALL " + now + ") b)) d(side, row)"),
                "");
        }
    }

    // The fixture reaches every path: parcels of all three Gemarkungen and without any, buildings with two
    // addresses and encoded ones, owners with two addresses and rights on bookings, points with heights of
    // their locations.
    const std::pair<const char*, const char*> reached[] = {
        {"SELECT count(DISTINCT coalesce(gemarkung, '-')) FROM alkis_flurstuecke", "3"},
        {"SELECT count(*) FROM alkis_flurstuecke", "40"},
        {"SELECT count(*) > 0 FROM alkis_gebaeude WHERE adresse LIKE '%; %' AND adresse LIKE '%Katalogs%'",
         "t"},
        {"SELECT count(*) > 0 FROM alkis_gebaeude WHERE adresse IS NULL", "t"},
        {"SELECT count(*) > 0 FROM alb_flurstuecke WHERE anschrift LIKE '%; %'", "t"},
        {"SELECT count(*) > 0 FROM alb_flurstuecke WHERE buchungsart = '1301' AND person_gml_id IS NOT NULL",
         "t"},
        {"SELECT count(*) > 0 FROM alb_flurstuecke WHERE buchungsstelle_gml_id IS NULL", "t"},
        {"SELECT count(*) > 0 FROM hoehenfestpunkte WHERE hoehe_dhhn2016 IS NOT NULL AND hoehe_dhhn92 IS NOT "
         "NULL",
         "t"},
    };
    // Each query shows that the fixture reaches one path of the derivations, so agreement above is
    // not reached on empty cases.
    for (const auto& [sql, expected] : reached)
        EXPECT_EQ(db.Scalar(sql), expected) << sql;

    // Each derived table with a geometry says its kind and reference system.
    EXPECT_EQ(
        db.Scalar("SELECT string_agg(f_table_name || ':' || type || ':' || srid, ' ' ORDER BY f_table_name) "
                  "FROM geometry_columns WHERE f_table_schema = 'public' AND f_table_name IN "
                  "('alkis_flurstuecke', 'alkis_gebaeude', 'alb_flurstuecke', 'hoehenfestpunkte')"),
        "alkis_flurstuecke:MULTIPOLYGON:25832 alkis_gebaeude:POLYGON:25832 hoehenfestpunkte:POINT:25832");
}

// A derived table's geometry column says its kind and reference system, as geometry_columns shows them to a
// desktop GIS; single and multi polygons together become multi polygons of the same shape.
TEST(DerivedTables, GeometryColumnTakesTheKindAndReferenceSystemOfItsRows) {
    TTestDatabase db;
    struct Case {
        std::vector<std::string> geometries;
        const char* registered; // type:srid:dimension in geometry_columns
    };
    // Worked cases: NULL rows are ignored, polygon plus multipolygon gives MULTIPOLYGON, 3D points
    // give dimension 3, mixed kinds keep the common SRID as GEOMETRY, mixed SRIDs give 0, and only
    // NULL gives GEOMETRY:0:2.
    const std::vector<Case> cases = {
        {{"ST_MakeEnvelope(0, 0, 1, 1, 25832)", "ST_MakeEnvelope(2, 2, 3, 3, 25832)", "NULL"},
         "POLYGON:25832:2"},
        {{"ST_MakeEnvelope(0, 0, 1, 1, 25833)", "ST_Multi(ST_MakeEnvelope(2, 2, 3, 3, 25833))"},
         "MULTIPOLYGON:25833:2"},
        {{"ST_SetSRID(ST_MakePoint(1, 2, 3), 25832)", "ST_SetSRID(ST_MakePoint(4, 5, 6), 25832)"},
         "POINT:25832:3"},
        {{"ST_SetSRID(ST_MakePoint(1, 2), 25832)", "ST_MakeEnvelope(0, 0, 1, 1, 25832)"}, "GEOMETRY:25832:2"},
        // Nothing that one type could say: the column stays open.
        {{"ST_SetSRID(ST_MakePoint(1, 2), 25832)", "ST_SetSRID(ST_MakePoint(1, 2), 31466)"}, "GEOMETRY:0:2"},
        {{"NULL"}, "GEOMETRY:0:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered);
        std::string rows;
        // Builds the VALUES list numbered from 0: two geometries give "(0, g0), (1, g1)".
        for (std::size_t n = 0; n < c.geometries.size(); ++n)
            rows += std::string(n == 0 ? "" : ", ") + "(" + std::to_string(n) + ", " + c.geometries[n] + ")";
        // The previous case's table is dropped first, and derived_before keeps a copy of the rows
        // as they were before typing.
        db.Exec("DROP TABLE IF EXISTS derived; CREATE TABLE derived (n integer, geo geometry); "
                "INSERT INTO derived VALUES " +
                rows + "; CREATE TABLE derived_before AS TABLE derived");
        db.Exec("SELECT kelpora_type_geometry_column('derived')");
        EXPECT_EQ(
            db.Scalar("SELECT type || ':' || srid || ':' || coord_dimension FROM geometry_columns WHERE "
                      "f_table_name = 'derived'"),
            c.registered);
        // The same shapes in the same rows.
        EXPECT_EQ(
            db.Scalar("SELECT count(*) FROM derived d JOIN derived_before b USING (n) WHERE "
                      "(d.geo IS NULL) = (b.geo IS NULL) AND (d.geo IS NULL OR (ST_Equals(d.geo, b.geo) AND "
                      "ST_SRID(d.geo) = ST_SRID(b.geo)))"),
            std::to_string(c.geometries.size()));
        // derived_before is dropped here so that the next case can create it again.
        db.Exec("DROP TABLE derived_before");
    }
}
