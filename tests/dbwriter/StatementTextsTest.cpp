// The statements that the writer's database operations leave in the shared statement, word for word:
// other tools of the target database read the same catalogue and tables, so the texts are fixed.
#include <functional>

#include "WriterFixture.h"
#include "model/DateTime.h"

namespace {

// One case: a named operation run against the form and the test database, and the exact lines the
// form's shared command must hold once it returns.
struct TTextCase {
    const char* name;
    std::function<void(TfrmKelpora&, TTestDatabase&)> run;
    std::vector<std::string> lines;
};

// The caller owns the record. Cases pass it as `.get()` on a temporary, which lives until the end
// of that full expression, so the pointer stays valid for the whole call.
std::unique_ptr<TAXObject> Replace(const std::string& type) {
    auto r = std::make_unique<TAXObject>();
    r->SetObjektart(type);
    r->identifikator = "DEBWL0010000001a";
    r->wfsType = twfsReplace;
    r->dtBegin = EncodeDate(2019, 3, 14);
    return r;
}

// Built once on first use and shared by every pass of the test loop. Each case's lines are
// compared whole, so wording, spacing and line breaks all count.
const std::vector<TTextCase>& Cases() {
    static const std::vector<TTextCase> cases = {
        {"catalogue count of a table",
         [](TfrmKelpora& f, TTestDatabase&) { f.PgTableExists("AlkisTemp", "AX_Gebaeude"); },
         {"SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE schemaname='alkistemp' and tablename = "
          "'ax_gebaeude'"}},
        {"closing the object",
         [](TfrmKelpora& f, TTestDatabase&) {
             // With relations off, the object-closing statement is the last text left in the
             // command. The next case keeps the loop's default of on, and then the
             // relation-closing statement is the one that remains.
             f.oReferenzen = false;
             f.DeleteFromDB(Replace("AX_Gebaeude").get());
         },
         {"WITH ended AS (UPDATE public.\"ax_gebaeude\" SET ende=CAST(:ende AS timestamp) WHERE "
          "gml_id=:gml_id AND "
          "(ende IS NULL OR ende = '1899-12-30 00:00:00') AND beginn < CAST(:ende AS timestamp) RETURNING 1) "
          "SELECT kelpora_close_versions(CAST(:staging AS regclass), :gml_id, CAST(:ende AS timestamp), "
          "(SELECT "
          "count(*) FROM ended), NULL, NULL, :object_table, CAST(:ends_object AS boolean))"}},
        {"closing its relations",
         [](TfrmKelpora& f, TTestDatabase&) { f.DeleteFromDB(Replace("AX_Gebaeude").get()); },
         {"UPDATE public.id_refs SET ende=CAST(:ende AS timestamp) WHERE "
          "current_setting('kelpora.closed_object', "
          "true) = 'ended:' || :gml_id AND gml_id=:gml_id AND (ende IS NULL OR ende = '1899-12-30 00:00:00') "
          "AND beginn "
          "< "
          "CAST(:ende AS timestamp)"}},
        {"invalids present: counted only",
         [](TfrmKelpora& f, TTestDatabase& db) {
             // An existing `invalids` table makes `EnsureInvalidsTable` stop after its count
             // query. The loop drops the table before every case, so the other cases start without
             // it.
             db.Exec("CREATE TABLE invalids(gml_id varchar, geo geometry)");
             f.EnsureInvalidsTable();
         },
         {"SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE tablename = 'invalids'"}},
        {"invalids missing: created",
         [](TfrmKelpora& f, TTestDatabase&) { f.EnsureInvalidsTable(); },
         {"CREATE TABLE invalids( gml_id character varying, geo geometry)"}},
        {"validity question",
         [](TfrmKelpora& f, TTestDatabase&) {
             // The table must exist first. A valid point then leaves only the validity question as
             // the last text.
             f.EnsureInvalidsTable();
             f.CheckGeometry("ID", "POINT(1 2)");
         },
         {"SELECT ST_IsValid(ST_GeomFromText(:wkt))"}},
        {"invalid geometry kept",
         [](TfrmKelpora& f, TTestDatabase&) {
             f.EnsureInvalidsTable();
             // The ring's edges cross each other, so the validity question answers false and the
             // insert into `invalids` is the text left behind.
             f.CheckGeometry("ID", "POLYGON((0 0,10 10,10 0,0 10,0 0))");
         },
         {"INSERT INTO invalids (gml_id, geo) VALUES(:gml_id, :geo)"}},
        {"run log missing: created",
         [](TfrmKelpora& f, TTestDatabase& db) {
             // The loop has just recreated `logs`, so it is dropped here to make `InitLogTable`
             // take its creating branch.
             db.Exec("DROP TABLE public.logs");
             f.InitLogTable();
         },
         {"CREATE TABLE public.logs( lfd_nr_umsetz integer, zeitpunkt timestamp without time zone, meldetyp "
          "integer, beschreibung text)"}},
        {"run log present: highest number",
         [](TfrmKelpora& f, TTestDatabase&) { f.InitLogTable(); },
         {"SELECT MAX(lfd_nr_umsetz) FROM logs"}},
        {"attribute columns per type",
         [](TfrmKelpora& f, TTestDatabase&) { f.GetAttributList("AX_Gebaeude", ""); },
         {"SELECT * FROM parse WHERE oa=:oa"}},
        {"attribute columns per group",
         [](TfrmKelpora& f, TTestDatabase&) {
             // Grouped tables switch the attribute query to one keyed by the first two digits of
             // `oakennung`, here "31".
             f.oNachFolien = true;
             f.GetAttributList("og_31", "31");
         },
         {"select distinct attrart, attrartkennung, attrtyp from parse where substring(cast(oakennung as "
          "varchar) from 1 for 2) =:oa"}},
        {"object-type groups",
         [](TfrmKelpora& f, TTestDatabase&) { f.ReadOAGruppen(); },
         {"select distinct oa, substring(cast (oakennung as varchar) from 1 for 2) as og from parse order by "
          "oa"}},
        {"model types",
         [](TfrmKelpora& f, TTestDatabase&) { f.ReadModellarten(); },
         {"select modellart, modellidx from modellarten"}},
        {"relation types",
         [](TfrmKelpora& f, TTestDatabase&) { f.ReadRelationsTypen(); },
         {"select typ, typbez from parserelations"}},
        {"reference systems",
         [](TfrmKelpora& f, TTestDatabase&) { f.ReadCRS(); },
         {"select crs, epsg from crs"}},
    };
    return cases;
}

class StatementTexts : public WriterTest {};

} // namespace

TEST_F(StatementTexts, EachOperationLeavesItsOwnText) {
    // `ax_gebaeude` inherits from `ax_objects`, giving the closing cases a table to update.
    db.Exec("CREATE TABLE public.ax_gebaeude () INHERITS (public.ax_objects)");
    for (const TTextCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Every case starts with `invalids` absent and `logs` present, whatever the case before it
        // changed.
        db.Exec(
            "DROP TABLE IF EXISTS invalids; CREATE TABLE IF NOT EXISTS public.logs( lfd_nr_umsetz integer, "
            "zeitpunkt timestamp without time zone, meldetyp integer, beschreibung text)");
        // These settings are reset per case because some cases change them on the shared form.
        form->oNachFolien = false;
        form->oReferenzen = true;
        form->obParseTable.reset();
        c.run(*form, db);
        // The command keeps only the statement it last ran, so this checks the final text of each
        // operation.
        EXPECT_EQ(form->cmd->SQL().Lines(), c.lines);
        // No operation may report anything to the log window.
        EXPECT_TRUE(NewLogLines().empty());
    }
}
