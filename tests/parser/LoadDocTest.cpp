// Loading real NAS files end to end: parser, writer and the prepared database.
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "ParserFixture.h"
#include "RunOnTestDatabase.h"
#include "TimeZone.h"
#include "platform/db/ZDatabase.h"

namespace {

// Fixture that gives each test a fresh window connected to its own test database, with the run
// prepared as an import prepares it. Messages that would go to a dialog are collected in dialogs,
// where tests read them.
class LoadDocTest : public ::testing::Test {
protected:
    // EnsureQApplication comes first, so an application object exists before the window is
    // created. PrepareRun then joins that window to this fixture's database.
    void SetUp() override {
        EnsureQApplication();
        form = std::make_unique<TfrmKelpora>();
        PrepareRun(*form, db);
    }
    // What an import run prepares before its first file.
    static void PrepareRun(TfrmKelpora& window, TTestDatabase& database) {
        // Static, so tests that build a second window and database (a clean comparison run, one
        // window per case) prepare it the same way as the fixture. The connection is set up first,
        // then the run state, then the lookups.
        ConnectRunToTestDatabase(window, database);
        window.StartRunState();
        window.ReadRunLookups();
    }
    // The command object is released before the connection, so nothing made on the connection
    // outlives it; the window itself is freed later with the fixture.
    void TearDown() override {
        form->cmd.reset();
        form->conn.reset();
    }

    // Parsers still alive as children of the window.
    int ParsersLeft() const {
        // Counts children whose dynamic type is TBrenkoSaxReader; each comparison yields a bool,
        // added as 0 or 1. Tests expect 0 after every load, including loads that throw, so a
        // parser still attached to the window shows up here.
        int n = 0;
        for (QObject* child : form->children())
            n += dynamic_cast<TBrenkoSaxReader*>(child) != nullptr;
        return n;
    }

    // Joins every log line of the window, each followed by a newline; used only as the text
    // printed beside a failing expectation.
    std::string Log() const {
        std::string text;
        for (const std::string& line : form->LogLines())
            text += line + "\n";
        return text;
    }

    // Declared first and so destroyed last: members go in reverse order, so the window is
    // destroyed before the database it was connected to, and the collected messages outlive both.
    TFakeDialogs dialogs;
    // The database the window writes to; tests query it directly to check what an import stored.
    TTestDatabase db;
    // Created in SetUp rather than here, once the Qt application exists.
    std::unique_ptr<TfrmKelpora> form;
};

// One column of a query's rows, NULL as "NULL".
std::vector<std::string> Column(TTestDatabase& db, const std::string& sql) {
    // Takes the first column of every row, in row order. A row whose value is absent (SQL NULL)
    // gives the text "NULL", and a query with no rows gives an empty vector, which tests compare
    // against std::vector<std::string>{}.
    std::vector<std::string> out;
    for (const auto& row : db.Query(sql))
        out.push_back(row[0].value_or("NULL"));
    return out;
}

// Loads a full extract and checks every table it fills, then loads an update of the same area on
// top and checks that versions are closed and opened rather than overwritten.
TEST_F(LoadDocTest, ExtractThenUpdate) {
    // sFileID is the file name without folder and extension: ".../bestand_bonn.xml" gives
    // "bestand_bonn".
    form->LoadDoc(TestDataDir() + "/bestand_bonn.xml");
    // No dialog was shown; an error during the load would have left a message here.
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form->sFileID, "bestand_bonn");
    // Twelve features, matching the twelve rows expected in ax_objects below.
    EXPECT_EQ(form->iParsedFeatures, 12);

    // One row per feature, in the table of its type, every geometry accepted by PostGIS.
    EXPECT_EQ(
        Column(db, "SELECT tablename || ' ' || gml_id || ' ' || beginn FROM public.ax_objects ORDER BY 1"),
        (std::vector<std::string>{
            "ax_aufnahmepunkt DENW36AL10000JBJ 2013-02-27 15:45:05",
            "ax_besondereflurstuecksgrenze DENW36AL10000MvI 2024-10-15 07:55:13",
            "ax_boeschungkliff DENW36AL1UL0001j 2024-10-15 07:55:13",
            "ax_fahrwegachse DENW36ALEC00007H 2025-03-18 14:09:03",
            "ax_flurstueck DENW36AL10000Ehc 2024-10-15 07:55:13",
            "ax_gebaeude DENW36AL10000Egu 2024-10-15 07:55:13",
            "ax_lagebezeichnungohnehausnummer DENW36AL10000FFW 2013-02-27 15:45:05",
            "ax_punktortau DENW36AL1IC000L6 2024-10-15 07:55:13",
            "ax_strassenverkehr DENW36AL10000v8R 2024-10-15 07:55:13",
            "ax_turm DENW36ALVk00002s 2024-10-15 07:55:13",
            "ax_wald DENW36AL10000KFq 2024-10-15 07:55:13",
            "ax_wohnbauflaeche DENW36AL2mD000Cg 2024-10-15 07:55:13",
        }));
    // Of the twelve rows, nine carry a geometry that PostGIS reports valid and in that SRID; the
    // rest are not counted here.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_objects WHERE geo IS NOT NULL AND st_isvalid(geo) "
                        "AND st_srid(geo) = 25832"),
              "9");
    // The parcel's geometry type and its modellart, joined in one text.
    EXPECT_EQ(db.Scalar("SELECT st_geometrytype(geo) || ' ' || modellart FROM public.ax_flurstueck"),
              "ST_MultiPolygon 10000000000000000000");
    EXPECT_EQ(db.Scalar("SELECT gebaeudefunktion FROM public.ax_gebaeude"), "2500");
    // The staging tables under alkistemp are empty once the file is integrated.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM alkistemp.ax_objects"), "0");
    // Each relation the features named, with the numeric typ of its role. Ordering by the whole
    // text sorts by gml_id first, then by the target.
    EXPECT_EQ(Column(db, "SELECT gml_id || ' ' || id_ref || ' ' || typ FROM public.id_refs ORDER BY 1"),
              (std::vector<std::string>{
                  "DENW36AL10000Egu DENW36AL10000AAA 2",
                  "DENW36AL10000Egu DENW36AL10000BBB 4",
                  "DENW36AL10000Egu DENW36AL10000K6p 3",
                  "DENW36AL10000Ehc DENW36AL10000H9b 2",
                  "DENW36AL10000Ehc DENW36AL10000Lqn 1",
                  "DENW36AL10000Ehc DENW36ALl800005x 6",
                  "DENW36AL1IC000L6 DENW36AL1IC000KO 6",
              }));
    // The quality data of the point go to a table of their own, keyed by the point's gml_id.
    EXPECT_EQ(db.Scalar("SELECT gml_id || ' ' || processor_organisationname FROM ax_li_processstep_punktort"),
              "DENW36AL1IC000L6 Amt für Bodenmanagement und Geoinformation Bonn");
    // Portion header and the announced reference system.
    ASSERT_EQ(form->obFiles.size(), 1u);
    // One entry in obFiles per call of LoadDoc; the update below makes it two.
    const TPortionFile& extract = *form->obFiles[0];
    EXPECT_EQ(extract.name, "bestand_bonn");
    EXPECT_EQ(extract.typ, "Bestandsdatenauszug");
    EXPECT_EQ(extract.antragsnr, "Bonn_241016080000_0001");
    EXPECT_EQ(extract.koordRefSys, "ETRS89_UTM32");
    // One entry for the one reference system the extract announces. Its nks is 3, and GetStdCRS
    // names the same system as the header's koordRefSys.
    ASSERT_EQ(form->obKoRefs->size(), 1u);
    EXPECT_EQ((*form->obKoRefs)[0]->nks, 3);
    EXPECT_EQ(form->obKoRefs->GetStdCRS(), "ETRS89_UTM32");
    // The step of the file in the log window, the status bar and the run log; the caches are dropped.
    EXPECT_EQ(form->StatusText(0), "Temporäre Daten integrieren ... ");
    // Field 0 of the status bar keeps the step text with its trailing space; field 2 stays empty.
    EXPECT_EQ(form->StatusText(2), "");
    const std::string step = ": Temporäre Daten integrieren ...";
    const std::string last = form->LogLines().back();
    // The last log line is the time of day followed by exactly ": Temporäre Daten integrieren
    // ...". With ends_with, the length check leaves no room for any other text. This relies on
    // TimeOfDay() giving text of one length at every call.
    EXPECT_EQ(last.size(), TfrmKelpora::TimeOfDay().size() + step.size()) << last;
    EXPECT_TRUE(last.ends_with(step)) << last;
    // The same step reaches the run log table once, as a row of meldetyp 0 without the time
    // prefix.
    EXPECT_EQ(Column(db, "SELECT beschreibung FROM logs WHERE meldetyp = 0 AND beschreibung LIKE 'Temp%'"),
              std::vector<std::string>{"Temporäre Daten integrieren ..."});
    // After integration the table cache is empty and no parse table is held, so the next file
    // starts without anything cached from this one.
    EXPECT_TRUE(form->obTables->Empty());
    EXPECT_EQ(form->obParseTable, nullptr);

    // Taken before the update, in UTC and cut to whole seconds, so that an end stamped during the
    // update compares as at or after it.
    const std::string before = db.Scalar("SELECT date_trunc('second', now() AT TIME ZONE 'UTC')");
    // The update replaces the extract's building, deletes its tower and inserts a new building;
    // each check below reads one of these.
    form->LoadDoc(TestDataDir() + "/nba_bonn.xml");
    EXPECT_TRUE(dialogs.messages.empty());
    // The replaced building: old version closed at the new version's begin, new version current.
    EXPECT_EQ(Column(db, "SELECT beginn || ' ' || ende || ' ' || gebaeudefunktion FROM public.ax_gebaeude "
                         "WHERE gml_id = 'DENW36AL10000Egu' ORDER BY beginn"),
              (std::vector<std::string>{"2024-10-15 07:55:13 2024-10-16 08:00:00 2500",
                                        "2024-10-16 08:00:00 1899-12-30 00:00:00 2000"}));
    // The deleted tower is closed now.
    EXPECT_EQ(
        db.Scalar("SELECT ende >= '" + before + "' AND ende <= now() AT TIME ZONE 'UTC' FROM public.ax_turm"),
        "t");
    // The inserted building, under its object identifier without the version's time stamp, as the
    // replaces, deletes and references of later updates name it.
    EXPECT_EQ(
        db.Scalar(
            "SELECT beginn || ' ' || gebaeudefunktion || ' ' || st_isvalid(geo) FROM public.ax_gebaeude "
            "WHERE gml_id = 'DENW36ALTEST0001'"),
        "2024-10-16 08:00:00 1000 true");
    // Every stored gml_id has 16 characters, the length of the object identifier alone.
    // "DENW36ALTEST0001" has 16, so an identifier stored with a version time stamp appended would
    // fail this count.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_objects WHERE length(gml_id) <> 16"), "0");
    // The replaced building keeps three open relations, as many as its extract version had in
    // id_refs above.
    EXPECT_EQ(
        db.Scalar("SELECT count(*) FROM public.id_refs WHERE gml_id = 'DENW36AL10000Egu' AND ende IS NULL"),
        "3");
    // The counter reads 15 after both files, against 12 after the extract.
    EXPECT_EQ(form->iParsedFeatures, 15);
    // No parser is left once LoadDoc returns.
    EXPECT_EQ(ParsersLeft(), 0);
    // A second portion header, for the update.
    ASSERT_EQ(form->obFiles.size(), 2u);
    const TPortionFile& update = *form->obFiles[1];
    EXPECT_EQ(update.typ, "Nutzerbezogene Bestandsdatenaktualisierung");
    // lfdNr and anzPort are kept as the text of the header.
    EXPECT_EQ(update.lfdNr, "1");
    EXPECT_EQ(update.anzPort, "1");
    // Each file added its own reference system entry, two in all.
    EXPECT_EQ(form->obKoRefs->size(), 2u);
}

// A file that cannot be read ends the load with its error: its portion header stays, nothing is
// integrated; the identifier is the name without folder and extension.
TEST_F(LoadDocTest, MissingFileKeepsItsPortionHeaderAndPassesTheErrorOn) {
    // Each path with the identifier LoadDoc must derive. The folder goes and only the last
    // extension goes, so "a.b.xml" gives "a.b". The dot in the folder "data.old" is not taken for
    // an extension, so "nas" stays whole.
    const struct {
        std::string path, id;
    } cases[] = {{"/nonexistent/nas_0001.xml", "nas_0001"},
                 {"/nonexistent/a.b.xml", "a.b"},
                 {"/nonexistent/data.old/nas", "nas"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Counted before each call: the header must be appended even though LoadDoc throws.
        const std::size_t files = form->obFiles.size();
        // A file that cannot be opened makes LoadDoc throw; the type of the exception is not
        // pinned.
        EXPECT_ANY_THROW(form->LoadDoc(c.path));
        EXPECT_EQ(form->sFileID, c.id);
        ASSERT_EQ(form->obFiles.size(), files + 1);
        EXPECT_EQ(form->obFiles.back()->name, c.id);
        // The header's type stays empty because nothing of the file was read.
        EXPECT_TRUE(form->obFiles.back()->typ.empty());
    }
    // None of the three files reached the integration step.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM logs WHERE beschreibung LIKE 'Temp%'"), "0");
    // The failed loads leave no parser behind.
    EXPECT_EQ(ParsersLeft(), 0);
}

// A file that fails to parse raises an error dialog and an exception, and leaves no integration
// step, no cached table and no parser.
TEST_F(LoadDocTest, ParseErrorIsShownAndPassedOnWithoutIntegration) {
    // Seeded before the load, so the empty cache afterwards shows that the failed load cleared the
    // cache entirely, not only what it added.
    form->obTables->Add("ax_gebaeude");
    // A file from the hostile test data that must not parse; the load throws.
    EXPECT_ANY_THROW(form->LoadDoc(TestDataDir() + "/hostile/billionlaugh.xml"));
    ASSERT_FALSE(dialogs.messages.empty());
    // The parse error is shown as an error dialog before it is passed on.
    EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtError);
    // The portion header, named after the file, stays although the file failed.
    EXPECT_EQ(form->obFiles.back()->name, "billionlaugh");
    // Nothing reached the integration step.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM logs WHERE beschreibung LIKE 'Temp%'"), "0");
    // What the file created is rolled back with it, so the caches that knew of it are empty; the parser
    // is gone.
    EXPECT_TRUE(form->obTables->Empty());
    EXPECT_EQ(ParsersLeft(), 0);
}

// Files in the forms of GeoInfoDok 7 are not read; each says so once, in the window and in the run log.
TEST_F(LoadDocTest, GeoInfoDok7FormIsReportedOncePerFile) {
    // The extract's features are not recognised at all; of the update, the deletes and the versions
    // its replaces end are not.
    for (const char* name : {"bestand_bonn_gid71.xml", "nba_bonn_gid71.xml"}) {
        SCOPED_TRACE(name);
        const std::string path = TestDataDir() + "/" + name;
        // The run log is cleared per file, so the checks below see only this file's rows.
        db.Exec("DELETE FROM logs");
        form->LoadDoc(path);
        // The expected message, built from the full path; it names the form by the elements it
        // uses.
        const std::string text =
            "Die Datei " + path +
            " hat die Form der GeoInfoDok 7 (wfs:member, fes:ResourceId), die nicht gelesen wird.";
        // Counts window log lines that end with ": " and the message. Exactly one means the note
        // is said once per file, not once per feature.
        int lines = 0;
        for (const std::string& line : form->LogLines())
            lines += line.ends_with(": " + text);
        EXPECT_EQ(lines, 1) << Log();
        // The run log gets the note as its only meldetyp 1 row that starts with "Die Datei".
        EXPECT_EQ(
            Column(db, "SELECT beschreibung FROM logs WHERE meldetyp = 1 AND beschreibung LIKE 'Die Datei%'"),
            std::vector<std::string>{text});
    }
    // Two files of the older form, so two are counted as not read.
    EXPECT_EQ(form->iFilesNotRead, 2);
    db.Exec("DELETE FROM logs");
    // A file of GeoInfoDok 6 says nothing of the kind.
    form->LoadDoc(TestDataDir() + "/bestand_bonn.xml");
    // A GeoInfoDok 6 file leaves the counter at 2.
    EXPECT_EQ(form->iFilesNotRead, 2);
    // kNoDesignNote is an SQL condition shared by several tests, appended here after AND. With it,
    // no meldetyp 1 row is left for this file.
    EXPECT_EQ(db.Scalar(std::string("SELECT count(*) FROM logs WHERE meldetyp = 1 AND ") + kNoDesignNote),
              "0");
}

// A file whose integration fails is not applied at all: its failure is said once, nothing of it stays
// staged or integrated, and the rows its run log got stay.
TEST_F(LoadDocTest, FailedIntegrationIsReportedAndNothingOfTheFileStays) {
    // Dropping temp2alkis makes the integration step fail on the server. The logs are cleared so
    // only this load's rows are compared.
    db.Exec("DROP FUNCTION temp2alkis(); DELETE FROM logs");
    const std::string path = TestDataDir() + "/bestand_bonn.xml";
    form->LoadDoc(path);
    const std::vector<std::string> log = form->LogLines();
    // At least three lines, since the last three are read by index below.
    ASSERT_GE(log.size(), 3u);
    // Third line from the end: the failure. After it come the server's message and then the note
    // that the file was not applied.
    const std::string failure = log[log.size() - 3];
    // The message ends in two spaces, and the length check keeps them: a line with anything
    // appended would be longer than the time of day plus this text.
    const std::string message = ": Fehler beim Integrieren der temporären Daten  ";
    EXPECT_EQ(failure.size(), TfrmKelpora::TimeOfDay().size() + message.size()) << failure;
    EXPECT_TRUE(failure.ends_with(message)) << failure;
    // rfind with position 0 tests the start only: the second-to-last line is a tab followed by the
    // server's text.
    EXPECT_EQ(log[log.size() - 2].rfind("\tfunction temp2alkis() does not exist", 0), 0u)
        << log[log.size() - 2];
    const std::string notApplied =
        "Die Datei " + path + " wurde nicht übernommen: nichts von ihr ist in der Datenbank.";
    // The last line says the file was not applied, naming its full path.
    EXPECT_TRUE(log.back().ends_with(": " + notApplied)) << log.back();
    // Three run log rows in time order: the step, the failure and the note. The failure row is its
    // text ending in a full stop, two spaces, " - " and the server's message without the leading
    // tab, hence substr(1).
    EXPECT_EQ(Column(db, std::string("SELECT beschreibung FROM logs WHERE ") + kNoDesignNote +
                             " ORDER BY zeitpunkt, meldetyp"),
              (std::vector<std::string>{"Temporäre Daten integrieren ...",
                                        "Fehler beim Integrieren der temporären Daten.  - " +
                                            log[log.size() - 2].substr(1),
                                        notApplied}));
    // Nothing is staged and nothing integrated. The buildings table the file would have created
    // does not exist either, so its creation was undone with the rest.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM alkistemp.ax_objects"), "0");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_objects"), "0");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'ax_gebaeude'"), "0");
    // The table cache, the not-applied flag, the count of files not read and the insert counts all
    // agree that nothing of the file stays.
    EXPECT_TRUE(form->obTables->Empty());
    EXPECT_TRUE(form->oFileNotApplied);
    EXPECT_EQ(form->iFilesNotRead, 1);
    EXPECT_TRUE(form->obInserts.Empty()) << "counted what was not stored";
}

} // namespace

// A year of updates in small: an extract, two replaces of one address, the second replace imported
// again (after a crash, by mistake) and the extract once more. Every version keeps its own lifespan,
// the building's relation to the address survives the replaces, and the repeated files add nothing.
namespace history {

// Reads a whole file as bytes into a string, without changing line ends.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes `text` as the file `name` of `dir`; its path.
std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& text) {
    // The path of name inside the temporary directory, converted through QString.
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the path is returned and the file read.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const char* kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<AX_NutzerbezogeneBestandsdatenaktualisierung_NBA "
    "xmlns=\"http://www.adv-online.de/namespaces/adv/gid/6.0\" "
    "xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:wfs=\"http://www.adv-online.de/namespaces/adv/gid/wfs\" "
    "xmlns:wfsext=\"http://www.adv-online.de/namespaces/adv/gid/wfsext\" "
    "xmlns:ogc=\"http://www.adv-online.de/namespaces/adv/gid/ogc\">\n";

// A feature element with its gml:id and a lifespan holding only beginnt, followed by body inside
// the same element. The id, begin and body are inserted exactly as given, so body may hold further
// XML.
std::string Feature(const std::string& type, const std::string& id, const std::string& begin,
                    const std::string& body) {
    return "<" + type + " gml:id=\"" + id + "\"><lebenszeitintervall><AA_Lebenszeitintervall><beginnt>" +
           begin + "</beginnt></AA_Lebenszeitintervall></lebenszeitintervall>" + body + "</" + type + ">\n";
}

// The address in its version of `begin`, with its house number and its own relation.
std::string Address(const std::string& begin, const std::string& number) {
    // Every version has the same identifier and the same relation hat to DEHIST0000OTHER1, so the
    // relation table is expected to hold one row of it per version.
    return Feature("AX_LagebezeichnungMitHausnummer", "DEHIST0000ADDR01", begin,
                   "<hausnummer>" + number +
                       "</hausnummer><hat xlink:href=\"urn:adv:oid:DEHIST0000OTHER1\"/>");
}

// An extract of three features: a building pointing at the address, the address in its first
// version, and the point read from a slice file.
std::string Extract() {
    std::string punktort = ReadFile(TestDataDir() + "/slices/AX_PunktortAU.xml");
    // Removes everything up to and including "?>", the slice's own XML declaration, which cannot
    // stand inside the document it is embedded in.
    punktort.erase(0, punktort.find("?>") + 2);
    return std::string(kEnvelopeStart) + "<enthaelt><wfs:FeatureCollection><gml:featureMember>" +
           Feature("AX_Gebaeude", "DEHIST0000BLDG01", "2024-01-10T08:00:00Z",
                   "<gebaeudefunktion>2000</gebaeudefunktion><zeigtAuf "
                   "xlink:href=\"urn:adv:oid:DEHIST0000ADDR01\"/>") +
           "</gml:featureMember><gml:featureMember>" + Address("2024-01-10T08:00:00Z", "1") +
           "</gml:featureMember><gml:featureMember>" + punktort +
           "</gml:featureMember></wfs:FeatureCollection></enthaelt>"
           "</AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";
}

// The new address version plus a Filter naming the replaced version: the object identifier
// followed by that version's begin in compact form. "DEHIST0000ADDR01" with "20240110T080000Z"
// names the version begun 2024-01-10T08:00:00Z.
std::string ReplaceOfAddress(const std::string& oldBegin, const std::string& begin,
                             const std::string& number) {
    return std::string(kEnvelopeStart) +
           "<geaenderteObjekte><wfs:Transaction><wfsext:Replace vendorId=\"AdV\" safeToIgnore=\"false\">" +
           Address(begin, number) + "<ogc:Filter><ogc:FeatureId fid=\"DEHIST0000ADDR01" + oldBegin +
           "\"/></ogc:Filter></wfsext:Replace></wfs:Transaction></geaenderteObjekte>"
           "</AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";
}

} // namespace history

// Loads an extract and two replaces, then the second replace and the extract again. The repeats
// must leave versions, relations and row counts exactly as after the first pass.
TEST_F(LoadDocTest, UpdatesKeepEveryVersionAndRepeatedFilesChangeNothing) {
    QTemporaryDir dir;
    // Every file goes into the one temporary directory, which lives until the test ends.
    const auto file = [&](const std::string& name, const std::string& text) {
        return history::WriteFile(dir, name, text);
    };
    const std::string extract = file("extract.xml", history::Extract());
    // Replaces the first version (begun 2024-01-10T08:00:00Z) with house number 2 from
    // 2024-03-05T09:00:00Z.
    const std::string first =
        file("replace1.xml", history::ReplaceOfAddress("20240110T080000Z", "2024-03-05T09:00:00Z", "2"));
    // Replaces the version the first replace made, named by its begin in compact form, with number
    // 3 from 2024-06-07T10:00:00Z.
    const std::string second =
        file("replace2.xml", history::ReplaceOfAddress("20240305T090000Z", "2024-06-07T10:00:00Z", "3"));
    const auto versions = [&] {
        return Column(db, "SELECT beginn || ' ' || ende || ' ' || hausnummer FROM "
                          "public.ax_lagebezeichnungmithausnummer ORDER BY beginn");
    };
    // coalesce turns a missing end into the text "open", so an open relation reads as such instead
    // of dropping out of the concatenation.
    const auto relations = [&] {
        return Column(
            db, "SELECT gml_id || '>' || id_ref || ' ' || beginn || ' ' || coalesce(ende::text, 'open') "
                "FROM public.id_refs WHERE gml_id LIKE 'DEHIST%' ORDER BY gml_id, beginn");
    };
    // The three counts joined in one row, so one comparison covers all of them.
    const auto counts = [&] {
        return Column(db, "SELECT (SELECT count(*) FROM public.ax_objects) || ' ' || (SELECT count(*) FROM "
                          "public.id_refs) || ' ' || (SELECT count(*) FROM ax_li_processstep_punktort)");
    };

    form->LoadDoc(extract);
    // Taken right after the extract, before any update, for the check at the end.
    const std::string stepsOfExtract = db.Scalar("SELECT count(*) FROM ax_li_processstep_punktort");
    form->LoadDoc(first);
    form->LoadDoc(second);
    // Each version ends where the next begins. The last has the end 1899-12-30 00:00:00, which the
    // queries of this file treat as open.
    const std::vector<std::string> expectedVersions = {"2024-01-10 08:00:00 2024-03-05 09:00:00 1",
                                                       "2024-03-05 09:00:00 2024-06-07 10:00:00 2",
                                                       "2024-06-07 10:00:00 1899-12-30 00:00:00 3"};
    // The address relation is stored once per version, with that version's span. The building's
    // relation to the address keeps its one open row, although the address was replaced twice.
    const std::vector<std::string> expectedRelations = {
        "DEHIST0000ADDR01>DEHIST0000OTHER1 2024-01-10 08:00:00 2024-03-05 09:00:00",
        "DEHIST0000ADDR01>DEHIST0000OTHER1 2024-03-05 09:00:00 2024-06-07 10:00:00",
        "DEHIST0000ADDR01>DEHIST0000OTHER1 2024-06-07 10:00:00 open",
        "DEHIST0000BLDG01>DEHIST0000ADDR01 2024-01-10 08:00:00 open"};
    EXPECT_EQ(versions(), expectedVersions);
    EXPECT_EQ(relations(), expectedRelations);
    // The derived buildings still know their address, in its current version.
    db.Exec("SELECT alkis_nachbearbeitung()");
    // After the database's post-processing, alkis_gebaeude shows the building with house number 3,
    // that of the current version.
    EXPECT_EQ(db.Scalar("SELECT gml_id || ' ' || adresse FROM alkis_gebaeude"), "DEHIST0000BLDG01 3");
    // Reference counts for the repeats below.
    const std::vector<std::string> countsAfterUpdates = counts();

    struct Repeat {
        const char* what;
        std::string path;
    } repeats[] = {{"the second replace again", second}, {"the extract again", extract}};
    // Each repeat is compared with the state after the updates; the label printed on failure names
    // the repeat that changed it.
    for (const Repeat& r : repeats) {
        form->LoadDoc(r.path);
        EXPECT_EQ(versions(), expectedVersions) << r.what;
        EXPECT_EQ(relations(), expectedRelations) << r.what;
        EXPECT_EQ(counts(), countsAfterUpdates) << r.what;
    }
    // The one building still has only its extract version, open, with function 2000.
    EXPECT_EQ(db.Scalar("SELECT gebaeudefunktion || ' ' || ende FROM public.ax_gebaeude"),
              "2000 1899-12-30 00:00:00");
    // The quality data of the point came with the extract only once.
    EXPECT_NE(stepsOfExtract, "0");
    // The extract brought process steps at all (EXPECT_NE above), so this equality is not 0
    // against 0; loading the extract again added none.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM ax_li_processstep_punktort"), stepsOfExtract);
    EXPECT_TRUE(dialogs.messages.empty());
}

// An update whose replace or delete carries a lifespan date that is none, or a replace whose Filter names
// another object than its new version: the transaction is refused whole, said once in its place, and the
// stored versions stay as they were, open; the transactions after it in the file are done.
TEST_F(LoadDocTest, ATransactionWithADateThatIsNoneOrAReplaceOfAnotherObjectClosesNothing) {
    QTemporaryDir dir;
    const auto file = [&](const std::string& name, const std::string& text) {
        return history::WriteFile(dir, name, text);
    };
    // A delete whose endet is 30 February, a date that does not exist. It names the building's
    // version by identifier and compact begin.
    const std::string deleteOfBuilding =
        std::string(history::kEnvelopeStart) +
        "<geaenderteObjekte><wfs:Transaction><wfs:Delete typeName=\"AX_Gebaeude\"><lebenszeitintervall>"
        "<AA_Lebenszeitintervall><endet>2024-02-30T00:00:00Z</endet></AA_Lebenszeitintervall>"
        "</lebenszeitintervall><ogc:Filter><ogc:FeatureId fid=\"DEHIST0000BLDG0120240110T080000Z\"/>"
        "</ogc:Filter></wfs:Delete></wfs:Transaction></geaenderteObjekte>"
        "</AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";
    // A replace of the address whose Filter is then made to name the building.
    std::string replaceOfAnother = history::ReplaceOfAddress("20240110T080000Z", "2024-02-01T09:00:00Z", "9");
    // Replaces 21 characters, the length of fid=" followed by the 16-character identifier, with
    // text of the same length. The Filter then names DEHIST0000BLDG0120240110T080000Z while the
    // new version is the address.
    replaceOfAnother.replace(replaceOfAnother.find("fid=\"DEHIST0000ADDR01"), 21, "fid=\"DEHIST0000BLDG01");
    struct Case {
        const char* what;
        std::string text;
        std::string said;
    } cases[] = {
        {"a replace whose Filter names another object", replaceOfAnother,
         "Fehler beim Import bei AX_LagebezeichnungMitHausnummer: DEHIST0000ADDR01 - Der Filter der "
         "Ersetzung nennt das Objekt DEHIST0000BLDG01, die neue Version gehört zum Objekt DEHIST0000ADDR01."},
        {"a replace", history::ReplaceOfAddress("20240110T080000Z", "gestern", "2"),
         "Fehler beim Import bei AX_LagebezeichnungMitHausnummer: DEHIST0000ADDR01 - 'gestern' ist keine "
         "gültige Datums- und Uhrzeitangabe (beginnt, Zeile 3)"},
        {"a delete", deleteOfBuilding,
         "Fehler beim Import bei AX_Gebaeude: DEHIST0000BLDG01 - '2024-02-30T00:00:00Z' ist keine gültige "
         "Datums- und Uhrzeitangabe (endet, Zeile 3)"},
    };
    // The extract is loaded once; each case starts from its building and address versions and is
    // reset afterwards.
    form->LoadDoc(file("extract.xml", history::Extract()));
    const auto stored = [&] {
        return Column(db, "SELECT gml_id || ' ' || beginn || ' ' || ende FROM public.ax_objects WHERE gml_id "
                          "LIKE 'DEHIST%' ORDER BY 1");
    };
    const std::vector<std::string> before = stored();
    // Two objects match DEHIST: the building and the address. The point from the slice file does
    // not match the pattern.
    ASSERT_EQ(before.size(), 2u);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.Exec("DELETE FROM logs");
        // A sound replace of the address follows the refused transaction in the same file.
        std::string text = c.text;
        // The sound replace takes the address from its first version to number 2 at
        // 2024-03-05T09:00:00Z.
        const std::string later = history::ReplaceOfAddress("20240110T080000Z", "2024-03-05T09:00:00Z", "2");
        // The text from its Replace up to just before its closing Transaction tag is inserted
        // before the case's closing Transaction tag. So it follows the refused operation inside
        // the same wfs:Transaction element.
        const std::size_t transaction = later.find("<wfsext:Replace");
        text.insert(text.find("</wfs:Transaction>"),
                    later.substr(transaction, later.find("</wfs:Transaction>") - transaction));
        // Files are numbered update1.xml to update3.xml, so each load reads a file of its own.
        form->LoadDoc(file("update" + std::to_string(++n) + ".xml", text));
        // Exactly the one expected row; the later replace adds no error.
        EXPECT_EQ(Column(db, "SELECT beschreibung FROM logs WHERE meldetyp = 1"),
                  std::vector<std::string>{c.said});
        const std::vector<std::string> now = stored();
        // One row more than after the extract: the new version from the later replace.
        EXPECT_EQ(now.size(), before.size() + 1);
        // The building's extract version is still open.
        EXPECT_NE(
            std::find(now.begin(), now.end(), "DEHIST0000BLDG01 2024-01-10 08:00:00 1899-12-30 00:00:00"),
            now.end());
        // The later replace stored its new address version, open.
        EXPECT_EQ(
            db.Scalar("SELECT count(*) FROM public.ax_objects WHERE gml_id = 'DEHIST0000ADDR01' AND beginn = "
                      "'2024-03-05 09:00:00' AND ende = '1899-12-30'"),
            "1");
        // Undoes the later replace by hand, deleting its version and reopening the address, so the
        // next case starts from the extract's state.
        db.Exec("DELETE FROM public.ax_objects WHERE beginn = '2024-03-05 09:00:00'");
        db.Exec("UPDATE public.ax_objects SET ende = '1899-12-30' WHERE gml_id = 'DEHIST0000ADDR01'");
    }
    // No case ended in a dialog; every refusal went to the run log only.
    EXPECT_TRUE(dialogs.messages.empty());
}

// One update file whose Insert holds two features, whose Delete names two objects and whose Update ends two
// (one of them inserted by the same file) at its endet: every one of them takes effect, in file order.
TEST_F(LoadDocTest, EveryFeatureOfAnInsertAndEveryIdOfADeleteAndAnUpdateTakeEffect) {
    QTemporaryDir dir;
    const auto file = [&](const std::string& name, const std::string& text) {
        return history::WriteFile(dir, name, text);
    };
    // Building n gets the identifier "DEMULT000000000" followed by n, 16 characters for one digit,
    // and function 1000 + n. Building 3 is DEMULT0000000003 with function 1003.
    const auto building = [](int n, const std::string& begin) {
        return history::Feature("AX_Gebaeude", "DEMULT000000000" + std::to_string(n), begin,
                                "<gebaeudefunktion>" + std::to_string(1000 + n) + "</gebaeudefunktion>");
    };
    // An extract of buildings 1 to 4, all begun 2024-01-10T08:00:00Z.
    std::string extract = std::string(history::kEnvelopeStart) + "<enthaelt><wfs:FeatureCollection>";
    for (int n = 1; n <= 4; ++n)
        extract += "<gml:featureMember>" + building(n, "2024-01-10T08:00:00Z") + "</gml:featureMember>";
    extract += "</wfs:FeatureCollection></enthaelt></AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";
    // One transaction holding an Insert of buildings 5 and 6, a Delete of 1 and 2 without an end
    // date, and an Update. The Update sets endet of 3 and of 6 (one of those just inserted) and
    // also gives an anlass value.
    const std::string update =
        std::string(history::kEnvelopeStart) + "<geaenderteObjekte><wfs:Transaction><wfs:Insert>" +
        building(5, "2024-03-01T09:00:00Z") + building(6, "2024-03-01T09:00:00Z") +
        "</wfs:Insert><wfs:Delete typeName=\"adv:AX_Gebaeude\"><ogc:Filter>"
        "<ogc:FeatureId fid=\"DEMULT000000000120240110T080000Z\"/>"
        "<ogc:FeatureId fid=\"DEMULT000000000220240110T080000Z\"/></ogc:Filter></wfs:Delete>"
        "<wfs:Update typeName=\"adv:AX_Gebaeude\"><wfs:Property><wfs:Name>"
        "adv:lebenszeitintervall/adv:AA_Lebenszeitintervall/adv:endet</wfs:Name>"
        "<wfs:Value>2024-03-02T10:00:00Z</wfs:Value></wfs:Property><wfs:Property><wfs:Name>adv:anlass"
        "</wfs:Name><wfs:Value>010102</wfs:Value></wfs:Property><ogc:Filter>"
        "<ogc:FeatureId fid=\"DEMULT000000000320240110T080000Z\"/>"
        "<ogc:FeatureId fid=\"DEMULT000000000620240301T090000Z\"/></ogc:Filter></wfs:Update>"
        "</wfs:Transaction></geaenderteObjekte></AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";

    form->LoadDoc(file("extract.xml", extract));
    // Lower bound for the ends that the deletes take from the moment of the import.
    const std::string before = db.Scalar("SELECT date_trunc('second', now() AT TIME ZONE 'UTC')");
    form->LoadDoc(file("update.xml", update));
    EXPECT_TRUE(dialogs.messages.empty());
    // No error rows: every feature and every identifier was accepted.
    EXPECT_EQ(Column(db, "SELECT beschreibung FROM logs WHERE meldetyp = 1"), std::vector<std::string>{});
    // The CASE sorts each end into open, now (between the bound and the query time) or its own
    // value. Buildings 1 and 2 were deleted at the import, 3 and 6 end at 2024-03-02 10:00:00, and
    // 4 and 5 stay open. Building 6 ending shows the Insert took effect before the Update named
    // it.
    EXPECT_EQ(
        Column(db, "SELECT gml_id || ' ' || beginn || ' ' || CASE WHEN ende = '1899-12-30' THEN 'open' "
                   "WHEN ende >= '" +
                       before +
                       "' AND ende <= now() AT TIME ZONE 'UTC' THEN 'now' ELSE ende::text END || ' ' || "
                       "gebaeudefunktion FROM public.ax_gebaeude ORDER BY 1"),
        (std::vector<std::string>{
            "DEMULT0000000001 2024-01-10 08:00:00 now 1001",
            "DEMULT0000000002 2024-01-10 08:00:00 now 1002",
            "DEMULT0000000003 2024-01-10 08:00:00 2024-03-02 10:00:00 1003",
            "DEMULT0000000004 2024-01-10 08:00:00 open 1004",
            "DEMULT0000000005 2024-03-01 09:00:00 open 1005",
            "DEMULT0000000006 2024-03-01 09:00:00 2024-03-02 10:00:00 1006",
        }));
}

// The server ends the session in the middle of an update, after the replace closed the old version and
// before its new version was staged: nothing of the update stays, the database is that of the extract,
// and importing the update again on a new connection gives exactly the state of a clean extract + update
// import.
TEST_F(LoadDocTest, UpdateBrokenByALostConnectionIsMendedByImportingItAgain) {
    // Both loads below use the same two files as the first test.
    const std::string extract = TestDataDir() + "/bestand_bonn.xml";
    const std::string update = TestDataDir() + "/nba_bonn.xml";
    // A delete without an end date ends its object at the time of the import: that time differs
    // between the two databases, its being there does not.
    const auto state = [](TTestDatabase& database) {
        // Ends within the last day show as "at the import", so two databases loaded at different
        // moments compare equal. The open marker and the files' own ends keep their values. Open
        // relations and the two row counts complete the state.
        std::vector<std::string> rows = Column(
            database,
            "SELECT tablename || ' ' || gml_id || ' ' || beginn || ' ' || CASE WHEN ende >= "
            "now() AT TIME ZONE 'UTC' - interval '1 day' THEN 'at the import' ELSE ende::text END FROM "
            "public.ax_objects ORDER BY 1");
        for (const std::string& r :
             Column(database, "SELECT gml_id || '>' || id_ref || ' ' || typ || ' ' || beginn FROM "
                              "public.id_refs WHERE ende IS NULL ORDER BY 1"))
            rows.push_back("open " + r);
        rows.push_back(database.Scalar("SELECT count(*) FROM public.ax_objects") + " objects, " +
                       database.Scalar("SELECT count(*) FROM public.id_refs") + " relations");
        return rows;
    };

    // A second database and window load extract and update without interruption; their state is
    // the one the mended import must reach.
    TTestDatabase clean;
    TfrmKelpora cleanForm;
    PrepareRun(cleanForm, clean);
    cleanForm.LoadDoc(extract);
    cleanForm.LoadDoc(update);
    const std::vector<std::string> expected = state(clean);
    // Its command and connection are released before the fixture's window starts loading.
    cleanForm.cmd.reset();
    cleanForm.conn.reset();

    form->LoadDoc(extract);
    // The state to return to after the broken update.
    const std::vector<std::string> afterExtract = state(db);
    // The second row the update stages (the replace's new version) ends the session.
    db.Exec("CREATE SEQUENCE staged_rows");
    // The trigger function terminates the session that runs it when the sequence reaches 2, that
    // is on the second staged row; the first insert passes.
    db.Exec("CREATE FUNCTION end_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF nextval('staged_rows') = 2 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
            "RETURN NEW; END $$");
    // The staging tables are the children of alkistemp.ax_objects in pg_inherits. A trigger on
    // each catches whichever table receives the second row.
    const std::vector<std::string> staging =
        Column(db, "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid WHERE "
                   "i.inhparent = 'alkistemp.ax_objects'::regclass");
    for (const std::string& table : staging)
        db.Exec("CREATE TRIGGER end_session BEFORE INSERT ON alkistemp." + table +
                " FOR EACH ROW EXECUTE FUNCTION end_session()");
    // One statement at a time, so that the closing has been done before the session ends.
    form->oOneStatementAtATime = true;
    // With each statement run alone, the replace's closing of the old version has executed before
    // the session ends. The lost session reaches the caller as EDatabaseError.
    EXPECT_THROW(form->LoadDoc(update), EDatabaseError);
    // Reset at once, so the retry below runs the default way.
    form->oOneStatementAtATime = false;
    // The closing already executed was undone with the rest: the state equals that after the
    // extract.
    EXPECT_EQ(state(db), afterExtract);
    // No version has any end other than the open marker.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_objects WHERE ende <> '1899-12-30'"), "0");
    // Nothing remains staged from the broken load.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM alkistemp.ax_objects"), "0");

    // The triggers are dropped through the test database's own connection, which was not the one
    // terminated, as its queries above show.
    for (const std::string& table : staging)
        db.Exec("DROP TRIGGER end_session ON alkistemp." + table);
    // The window's connection lost its session and is connected again before the retry.
    form->conn->Connect();
    // Importing the same update again reaches exactly the clean run's state.
    form->LoadDoc(update);
    EXPECT_EQ(state(db), expected);
    // Once more changes nothing.
    form->LoadDoc(update);
    // A third load of the same update leaves that state unchanged.
    EXPECT_EQ(state(db), expected);
}

// A role beyond the first configured ones: an address that also refers to its person.
TEST_F(LoadDocTest, AlsoReferringRelationReachesTheRelationTable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file lives in the temporary directory and is removed with it.
    const std::string file = dir.path().toStdString() + "/anschrift.xml";
    // Doc and Member wrap the content in the shared test envelope. The address refers to its
    // person through beziehtSichAuchAuf.
    std::ofstream(file, std::ios::binary) << Doc(
        "<enthaelt><wfs:FeatureCollection>" +
        Member("<AX_Anschrift gml:id=\"DENW36AL0000Ans1\"><lebenszeitintervall><AA_Lebenszeitintervall>"
               "<beginnt>2024-10-15T07:55:13Z</beginnt></AA_Lebenszeitintervall></lebenszeitintervall>"
               "<ort_Post>Bonn</ort_Post>"
               "<beziehtSichAuchAuf xlink:href=\"urn:adv:oid:DENW36AL0000Per1\"/></AX_Anschrift>") +
        "</wfs:FeatureCollection></enthaelt>");
    form->LoadDoc(file);
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM ax_anschrift WHERE gml_id = 'DENW36AL0000Ans1'"), "1");
    // Joins the relation rows with parserelations on typ to read the role's name. There is exactly
    // one relation, from the address to the person, under that role.
    EXPECT_EQ(
        db.Scalar("SELECT string_agg(r.gml_id || '>' || r.id_ref || ':' || p.typbez, ',') FROM id_refs r "
                  "JOIN parserelations p ON p.typ = r.typ"),
        "DENW36AL0000Ans1>DENW36AL0000Per1:beziehtSichAuchAuf");
}

namespace {

// A feature of the given element name, as a full extract carries it.
std::string Feature(const std::string& type, const std::string& id) {
    // Every feature gets the begin 2024-10-15T07:55:13Z and a name element, wrapped as a member.
    // Unlike history::Feature, only type and id vary.
    return Member("<" + type + " gml:id=\"" + id +
                  "\"><lebenszeitintervall><AA_Lebenszeitintervall><beginnt>2024-10-15T07:55:13Z</beginnt>"
                  "</AA_Lebenszeitintervall></lebenszeitintervall><name>x</name></" +
                  type + ">");
}

// Wraps members in the collection of an extract.
std::string Extract(const std::string& members) {
    return Doc("<enthaelt><wfs:FeatureCollection>" + members + "</wfs:FeatureCollection></enthaelt>");
}

// What a hostile object type must not change: the configuration and system tables, their columns and rows.
std::string SystemTables(TTestDatabase& db) {
    // One text fingerprint: the columns of the listed public tables in order, then the row counts
    // of parse, modellarten, parserelations and spatial_ref_sys, and that of public.ax_objects
    // alone. ONLY leaves out the child tables, so features stored in object tables do not change
    // it.
    return db.Scalar(
        "SELECT (SELECT string_agg(table_name || '.' || column_name, ',' ORDER BY table_name, "
        "ordinal_position) "
        "FROM information_schema.columns WHERE table_schema = 'public' AND table_name IN ('logs', 'parse', "
        "'modellarten', 'parserelations', 'spatial_ref_sys', 'ax_objects', 'id_refs')) || '/' || "
        "(SELECT count(*) FROM parse) || '/' || (SELECT count(*) FROM modellarten) || '/' || "
        "(SELECT count(*) FROM parserelations) || '/' || (SELECT count(*) FROM spatial_ref_sys) || '/' || "
        "(SELECT count(*) FROM ONLY public.ax_objects)");
}

} // namespace

// Any element name under featureMember is an object type; none may take a relation that is not an
// object table, nor break the integration of the files after it.
TEST_F(LoadDocTest, ObjectTypeNamedLikeAnotherRelationIsRefusedAndLaterFilesIntegrate) {
    // refused means the type's table may not be made and the log reports a failed table creation.
    struct Case {
        std::string type;
        bool refused;
    };
    // Nine element names: six name relations that are not object tables, one is one character too
    // long and two are ordinary. "AX_" plus 61 characters is 64, one over the 63 characters
    // PostgreSQL keeps of a name; plus 60 is exactly 63 and must be accepted.
    const std::vector<Case> cases = {
        {"logs", true},
        {"parse", true},
        {"modellarten", true},
        {"ax_gebaeude_pkey", true},
        {"spatial_ref_sys", true},
        {"ax_objects", true},
        {"AX_" + std::string(61, 'l'), true},  // 64 characters: the server would cut it
        {"AX_" + std::string(60, 'k'), false}, // 63 characters: its key name must not be cut to its own
        {"AX_Neueobjektart", false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string before = SystemTables(db);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ++n;
        // n % 10 keeps the suffix to one digit, so both identifiers have 16 characters. Since n
        // runs from 1 to 9 here, each case gets identifiers of its own.
        const std::string normal = "DENW36AL0000Nor" + std::to_string(n % 10);
        const std::string file = dir.path().toStdString() + "/case" + std::to_string(n) + ".xml";
        // Each file holds a normal building and then the feature with the case's element name, so
        // the normal one shows whether the other spoiled its file.
        std::ofstream(file, std::ios::binary) << Extract(
            Feature("AX_Gebaeude", normal) + Feature(c.type, "DENW36AL0000Hos" + std::to_string(n % 10)));
        // Only the log lines this load adds are examined.
        const std::size_t logStart = form->LogLines().size();
        form->LoadDoc(file);
        const std::vector<std::string> log = form->LogLines();
        std::string added;
        for (std::size_t i = logStart; i < log.size(); ++i)
            added += log[i] + "\n";
        // The normal building is stored in every case.
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_gebaeude WHERE gml_id = '" + normal + "'"), "1");
        // No integration failure in any case, refused or not.
        EXPECT_EQ(added.find("Fehler beim Integrieren") == std::string::npos, true) << added;
        // A failed table creation is reported exactly when the case is refused.
        EXPECT_EQ(added.find("Fehler beim Anlegen der Tabelle") != std::string::npos, c.refused) << added;
        const std::string table = LowerCaseAscii(c.type);
        // The type's table is listed among the object tables only when it was accepted.
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM kelpora_object_tables('public') WHERE table_name = '" +
                            table + "'"),
                  c.refused ? "0" : "1");
        // The staging tables are empty after every case.
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM alkistemp.ax_objects"), "0");
        // The configuration and system tables keep their columns and their row counts.
        EXPECT_EQ(SystemTables(db), before);
        // Clears the table cache, so the next case does not rely on tables this one made known.
        form->obTables->Clear();
    }
    // Two of the nine cases are not refused, so two features with odd element names were stored
    // under their identifiers.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_objects WHERE gml_id LIKE 'DENW36AL0000Hos%'"), "2");

    // A clean file afterwards integrates as ever.
    const std::string clean = dir.path().toStdString() + "/clean.xml";
    // A single building, written after all the odd cases.
    std::ofstream(clean, std::ios::binary) << Extract(Feature("AX_Gebaeude", "DENW36AL0000Cln1"));
    form->LoadDoc(clean);
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_gebaeude WHERE gml_id = 'DENW36AL0000Cln1'"), "1");
    // Nothing stays staged after the clean file either.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM alkistemp.ax_objects"), "0");
}

// Object types that real deliveries hold beside the parcels and buildings keep their attributes: label
// texts, valuations, soil estimation, historical parcels, building points and the key of a Gemeinde. A
// property the catalogue lacks is said, not dropped without a word.
TEST_F(LoadDocTest, AttributesOfTheWholeCatalogueAreStored) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Every feature carries anlass 000000, which the label's query expects back among its fields.
    const auto feature = [](const std::string& type, const std::string& id, const std::string& body) {
        return Member("<" + type + " gml:id=\"" + id +
                      "\"><lebenszeitintervall><AA_Lebenszeitintervall>"
                      "<beginnt>2024-10-15T07:55:13Z</beginnt></AA_Lebenszeitintervall></lebenszeitintervall>"
                      "<anlass>000000</anlass>" +
                      body + "</" + type + ">");
    };
    const std::string point = "<position><gml:Point srsName=\"urn:adv:crs:ETRS89_UTM32\"><gml:pos>"
                              "363609.477 5614790.107</gml:pos></gml:Point></position>";
    const std::string file = dir.path().toStdString() + "/katalog.xml";
    std::ofstream(file, std::ios::binary) << Doc(
        "<enthaelt><wfs:FeatureCollection>" +
        feature("AP_PTO", "DERP12AL0000PTO1",
                point +
                    "<schriftinhalt>Am Rhein</schriftinhalt><art>Strasse</art><drehwinkel>12.5</drehwinkel>"
                    "<horizontaleAusrichtung>linksbündig</horizontaleAusrichtung>"
                    "<darstellungsprioritaet>200</darstellungsprioritaet>") +
        feature("AX_Bewertung", "DERP12AL0000Bew1",
                "<klassifizierung>1100</klassifizierung><eigenschaftOhneSpalte>x</eigenschaftOhneSpalte>") +
        feature("AX_Bodenschaetzung", "DERP12AL0000Bod1",
                "<kulturart>1000</kulturart><bodenart>4100</bodenart>"
                "<entstehungsartOderKlimastufeWasserverhaeltnisse>1100"
                "</entstehungsartOderKlimastufeWasserverhaeltnisse>"
                "<entstehungsartOderKlimastufeWasserverhaeltnisse>7100"
                "</entstehungsartOderKlimastufeWasserverhaeltnisse>"
                "<bodenzahlOderGruenlandgrundzahl>65</bodenzahlOderGruenlandgrundzahl>"
                "<ackerzahlOderGruenlandzahl>63</ackerzahlOderGruenlandzahl>") +
        feature("AX_HistorischesFlurstueckALB", "DERP12AL0000Alb1",
                "<gemarkung><AX_Gemarkung_Schluessel><land>07</land><gemarkungsnummer>1234</gemarkungsnummer>"
                "</AX_Gemarkung_Schluessel></gemarkung>"
                "<flurstuecksnummer><AX_Flurstuecksnummer><zaehler>17</zaehler><nenner>2</nenner>"
                "</AX_Flurstuecksnummer></flurstuecksnummer>"
                "<flurstueckskennzeichen>071234003000170002__</flurstueckskennzeichen>"
                "<amtlicheFlaeche>512</amtlicheFlaeche>"
                "<nachfolgerFlurstueckskennzeichen>071234003000180000__</nachfolgerFlurstueckskennzeichen>"
                "<nachfolgerFlurstueckskennzeichen>071234003000190000__</nachfolgerFlurstueckskennzeichen>") +
        feature("AX_BesondererGebaeudepunkt", "DERP12AL0000Gpk1",
                "<punktkennung>323635614440465</punktkennung>") +
        feature(
            "AX_Gemeinde", "DERP12AL0000Gem1",
            "<schluesselGesamt>07314000</schluesselGesamt><bezeichnung>Ludwigshafen am Rhein</bezeichnung>"
            "<gemeindekennzeichen><AX_Gemeindekennzeichen><land>07</land><regierungsbezirk>3"
            "</regierungsbezirk><kreis>14</kreis><gemeinde>000</gemeinde></AX_Gemeindekennzeichen>"
            "</gemeindekennzeichen>") +
        // not a data type for the parser: the members of the key are lines of their own
        feature("AX_Verwaltungsgemeinschaft", "DERP12AL0000Vwg1",
                "<schluessel><AX_Verwaltungsgemeinschaft_Schluessel><land>07</land><regierungsbezirk>3"
                "</regierungsbezirk><kreis>14</kreis><verwaltungsgemeinschaft>1234</verwaltungsgemeinschaft>"
                "</AX_Verwaltungsgemeinschaft_Schluessel></schluessel>") +
        "</wfs:FeatureCollection></enthaelt>");
    form->LoadDoc(file);
    // Seven features, one per type in the file.
    EXPECT_EQ(form->iParsedFeatures, 7);

    // The label's attributes and its point, as text from st_astext.
    EXPECT_EQ(db.Scalar("SELECT concat_ws('|', schriftinhalt, art, drehwinkel, horizontaleausrichtung, "
                        "darstellungsprioritaet, anlass, st_astext(geo)) FROM public.ap_pto"),
              "Am Rhein|Strasse|12.5|linksbündig|200|000000|POINT(363609.477 5614790.107)");
    // The Bewertung's known attribute is stored; its unknown one is only reported, below.
    EXPECT_EQ(db.Scalar("SELECT klassifizierung FROM public.ax_bewertung"), "1100");
    // Five columns give six fields, because the repeated property
    // entstehungsartOderKlimastufeWasserverhaeltnisse contributes both its values, 1100 and 7100.
    EXPECT_EQ(
        db.Scalar(
            "SELECT concat_ws('|', kulturart, bodenart, entstehungsartoderklimastufewasserverhaeltnisse, "
            "bodenzahlodergruenlandgrundzahl, ackerzahlodergruenlandzahl) FROM public.ax_bodenschaetzung"),
        "1000|4100|1100|7100|65|63");
    // The key's members go to columns prefixed with gemarkung_ and flurstuecksnummer_. The two
    // successor numbers again appear as two fields.
    EXPECT_EQ(
        db.Scalar(
            "SELECT concat_ws('|', trim(gemarkung_land), gemarkung_gemarkungsnummer, "
            "flurstuecksnummer_zaehler, flurstuecksnummer_nenner, flurstueckskennzeichen, amtlicheflaeche, "
            "nachfolgerflurstueckskennzeichen) FROM public.ax_historischesflurstueckalb"),
        "07|1234|17|2|071234003000170002__|512|071234003000180000__|071234003000190000__");
    EXPECT_EQ(db.Scalar("SELECT punktkennung FROM public.ax_besonderergebaeudepunkt"), "323635614440465");
    // The Gemeinde's key members land in gemeindekennzeichen_ columns, read through trim.
    EXPECT_EQ(
        db.Scalar("SELECT concat_ws('|', schluesselgesamt, bezeichnung, trim(gemeindekennzeichen_land), "
                  "trim(gemeindekennzeichen_regierungsbezirk), trim(gemeindekennzeichen_kreis), "
                  "trim(gemeindekennzeichen_gemeinde)) FROM public.ax_gemeinde"),
        "07314000|Ludwigshafen am Rhein|07|3|14|000");
    // For the Verwaltungsgemeinschaft the key's members land in unprefixed columns (land,
    // regierungsbezirk, kreis, verwaltungsgemeinschaft), as lines of their own.
    EXPECT_EQ(
        db.Scalar("SELECT concat_ws('|', land, trim(regierungsbezirk), trim(kreis), verwaltungsgemeinschaft) "
                  "FROM public.ax_verwaltungsgemeinschaft"),
        "07|3|14|1234");
    // Only the property the catalogue does not know is said, once.
    EXPECT_EQ(Column(db, "SELECT beschreibung FROM logs WHERE meldetyp = 1"),
              std::vector<std::string>{
                  "Die Eigenschaft eigenschaftOhneSpalte von AX_Bewertung der Datei katalog hat "
                  "keine Spalte in der Tabelle parse und wird nicht gespeichert."});
}

// The ALKIS object types and attributes beyond the common ones, as GeoInfoDok 6 deliveries bring them:
// each value lands in its column, repeated data types joined, and none is said to have no column.
TEST_F(LoadDocTest, ObjectTypesAndAttributesOfTheWholeAlkisCatalogueAreStored) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // key(property, type, members) gives <property><type>members</type></property>, a data type
    // nested inside a property.
    const auto key = [](const std::string& property, const std::string& type, const std::string& members) {
        return "<" + property + "><" + type + ">" + members + "</" + type + "></" + property + ">";
    };
    // A Dienststelle key under the given property, with its land and stelle.
    const auto dienststelle = [&key](const std::string& property, const std::string& land,
                                     const std::string& stelle) {
        return key(property, "AX_Dienststelle_Schluessel",
                   "<land>" + land + "</land><stelle>" + stelle + "</stelle>");
    };
    const std::string point = "<position><gml:Point srsName=\"urn:adv:crs:ETRS89_UTM32\"><gml:pos>"
                              "363609.477 5614790.107</gml:pos></gml:Point></position>";
    // The first of two bookings of the historical parcel. The expected values show each booking
    // column holding both bookings, first then second: blattart gives 1000|5000 and
    // laufendeNummerDerBuchungsstelle gives 1|2.
    const std::string buchung =
        key("buchung", "AX_Buchung_HistorischesFlurstueck",
            "<blattart>1000</blattart><buchungsart>1100</buchungsart>"
            "<buchungsblattkennzeichen>071234000012300</buchungsblattkennzeichen>" +
                key("buchungsblattbezirk", "AX_Buchungsblattbezirk_Schluessel",
                    "<land>07</land><bezirk>1234</bezirk>") +
                "<buchungsblattnummerMitBuchstabenerweiterung>0000123</"
                "buchungsblattnummerMitBuchstabenerweiterung>"
                "<laufendeNummerDerBuchungsstelle>1</laufendeNummerDerBuchungsstelle>");
    // The second booking, with its own blattart, buchungsart, Bezirk and sheet numbers.
    const std::string buchungZwei =
        key("buchung", "AX_Buchung_HistorischesFlurstueck",
            "<blattart>5000</blattart><buchungsart>2101</buchungsart>"
            "<buchungsblattkennzeichen>071235000004500</buchungsblattkennzeichen>" +
                key("buchungsblattbezirk", "AX_Buchungsblattbezirk_Schluessel",
                    "<land>07</land><bezirk>1235</bezirk>") +
                "<buchungsblattnummerMitBuchstabenerweiterung>0000045</"
                "buchungsblattnummerMitBuchstabenerweiterung>"
                "<laufendeNummerDerBuchungsstelle>2</laufendeNummerDerBuchungsstelle>");
    // A coded location, used by three cases; the uncoded one follows.
    const std::string lagebezeichnung = key(
        "lagebezeichnung", "AX_Lagebezeichnung",
        key("verschluesselt", "AX_VerschluesselteLagebezeichnung",
            "<land>07</land><regierungsbezirk>3</regierungsbezirk><kreis>14</kreis><gemeinde>000</gemeinde>"
            "<lage>01234</lage>"));
    const std::string unverschluesselt =
        key("lagebezeichnung", "AX_Lagebezeichnung", "<unverschluesselt>Leinpfad</unverschluesselt>");
    const std::string gemarkung = key("gemarkung", "AX_Gemarkung_Schluessel",
                                      "<land>07</land><gemarkungsnummer>1234</gemarkungsnummer>");
    // Quality data with one process step dated 2019-05-06T10:00:00Z, given only to
    // AX_SonstigesRecht, case 2. Its table has no column for it, and the test's last query finds
    // the step under DERP12AL00002Cat.
    const std::string lineage =
        "<qualitaetsangaben><AX_DQMitDatenerhebung><herkunft><gmd:LI_Lineage><gmd:processStep><gmd:LI_"
        "ProcessStep>"
        "<gmd:dateTime><gco:DateTime>2019-05-06T10:00:00Z</gco:DateTime></gmd:dateTime>"
        "</gmd:LI_ProcessStep></gmd:processStep></gmd:LI_Lineage></herkunft></AX_DQMitDatenerhebung>"
        "</qualitaetsangaben>";
    struct Case {
        std::string type;
        std::string body;
        std::string columns; // of its table, comma-separated
        std::string values;  // joined by "|"; NULL as "NULL"
    };
    // Each case names the columns to read and the values expected in order; repeated members show
    // their values side by side. For example, AX_Gemarkung's two Dienststellen give 07|07 for
    // istamtsbezirkvon_land and 7310|1200 for istamtsbezirkvon_stelle.
    const std::vector<Case> cases = {
        {"AX_BesondererTopographischerPunkt",
         point + "<punktkennung>326215560001234</punktkennung>" +
             dienststelle("zustaendigeStelle", "07", "1200") +
             "<sonstigeEigenschaft>Kirchturm</sonstigeEigenschaft>",
         "punktkennung, zustaendigestelle_land, zustaendigestelle_stelle, sonstigeeigenschaft, anlass",
         "326215560001234|07|1200|Kirchturm|000000"},
        {"AX_GeoreferenzierteGebaeudeadresse",
         point +
             "<qualitaetsangaben>1000</qualitaetsangaben><land>07</land><regierungsbezirk>3</"
             "regierungsbezirk>"
             "<kreis>14</kreis><gemeinde>000</gemeinde><ortsteil>0001</ortsteil><postleitzahl>67059"
             "</postleitzahl><ortsnamePost>Ludwigshafen am Rhein</ortsnamePost><zusatzOrtsname>Mitte"
             "</zusatzOrtsname><strassenname>Rheinuferstraße</strassenname><strassenschluessel>01234"
             "</strassenschluessel><hausnummer>12</hausnummer><adressierungszusatz>a</adressierungszusatz>",
         "qualitaetsangaben, land, regierungsbezirk, kreis, gemeinde, ortsteil, postleitzahl, ortsnamepost, "
         "zusatzortsname, strassenname, strassenschluessel, hausnummer, adressierungszusatz",
         "1000|07|3|14|000|0001|67059|Ludwigshafen am Rhein|Mitte|Rheinuferstraße|01234|12|a"},
        {"AX_SonstigesRecht",
         "<artDerFestlegung>9450</artDerFestlegung>" + dienststelle("ausfuehrendeStelle", "07", "7310") +
             "<bezeichnung>Umlegung Süd</bezeichnung><funktion>1000</funktion>" + lineage,
         "artderfestlegung, ausfuehrendestelle_land, ausfuehrendestelle_stelle, bezeichnung, funktion",
         "9450|07|7310|Umlegung Süd|1000"},
        {"AX_BauRaumOderBodenordnungsrecht",
         "<artDerFestlegung>1750</artDerFestlegung>" + dienststelle("ausfuehrendeStelle", "07", "7320") +
             "<datumAnordnung>2001-03-04</datumAnordnung><name>Bodenordnung Nord</name>",
         "artderfestlegung, ausfuehrendestelle_land, ausfuehrendestelle_stelle, datumanordnung, name",
         "1750|07|7320|2001-03-04|Bodenordnung Nord"},
        {"AX_Forstrecht",
         "<artDerFestlegung>3900</artDerFestlegung><besondereFunktion>1000</besondereFunktion>",
         "artderfestlegung, besonderefunktion", "3900|1000"},
        {"AX_HistorischesFlurstueckALB",
         gemarkung + "<flurstueckskennzeichen>071234003000170002__</flurstueckskennzeichen>" + buchung +
             buchungZwei +
             "<zeitpunktDerEntstehungDesBezugsflurstuecks>1985-04-01</"
             "zeitpunktDerEntstehungDesBezugsflurstuecks>"
             "<flurstuecksfolge>00</flurstuecksfolge><laufendeNummerDerFortfuehrung>123"
             "</laufendeNummerDerFortfuehrung><fortfuehrungsart>Zerlegung</fortfuehrungsart>",
         "gemarkung_land, buchung_blattart, buchung_buchungsart, buchung_buchungsblattkennzeichen, "
         "buchung_buchungsblattbezirk_land, buchung_buchungsblattbezirk_bezirk, "
         "buchung_buchungsblattnummermitbuchstabenerweiterung, buchung_laufendenummerderbuchungsstelle, "
         "zeitpunktderentstehungdesbezugsflurstuecks, flurstuecksfolge, laufendenummerderfortfuehrung, "
         "fortfuehrungsart",
         "07|1000|5000|1100|2101|071234000012300|071235000004500|07|07|1234|1235|0000123|0000045|1|2|1985-04-"
         "01|"
         "00|123|Zerlegung"},
        {"AX_HistorischesFlurstueck", gemarkung + buchung,
         "gemarkung_gemarkungsnummer, buchung_blattart, buchung_buchungsblattbezirk_bezirk",
         "1234|1000|1234"},
        {"AX_Flurstueck", gemarkung + "<flurstuecksfolge>01</flurstuecksfolge>",
         "gemarkung_gemarkungsnummer, flurstuecksfolge", "1234|01"},
        {"AX_Grenzpunkt",
         "<punktkennung>326215560005678</punktkennung><besonderePunktnummer>17a"
         "</besonderePunktnummer>",
         "punktkennung, besonderepunktnummer", "326215560005678|17a"},
        {"AX_Anschrift",
         "<ort_Post>Wien</ort_Post><strasse>Ring</strasse><hausnummer>1</hausnummer>"
         "<bestimmungsland>Österreich</bestimmungsland><organisationName>Stadtwerke</organisationName>",
         "ort_post, strasse, hausnummer, bestimmungsland, organisationname",
         "Wien|Ring|1|Österreich|Stadtwerke"},
        {"AX_Strassenverkehr", "<funktion>2312</funktion><name>Rheinuferstraße</name>" + lagebezeichnung,
         "funktion, name, lagebezeichnung_verschluesselt_land, "
         "lagebezeichnung_verschluesselt_regierungsbezirk, "
         "lagebezeichnung_verschluesselt_kreis, lagebezeichnung_verschluesselt_gemeinde, "
         "lagebezeichnung_verschluesselt_lage",
         "2312|Rheinuferstraße|07|3|14|000|01234"},
        {"AX_Weg", "<funktion>5210</funktion>" + unverschluesselt,
         "funktion, lagebezeichnung_unverschluesselt", "5210|Leinpfad"},
        {"AX_Platz", lagebezeichnung, "lagebezeichnung_verschluesselt_lage", "01234"},
        {"AX_Fliessgewaesser", unverschluesselt, "lagebezeichnung_unverschluesselt", "Leinpfad"},
        {"AX_Gemarkung",
         key("schluessel", "AX_Gemarkung_Schluessel",
             "<land>07</land><gemarkungsnummer>1234</gemarkungsnummer>") +
             dienststelle("istAmtsbezirkVon", "07", "7310") + dienststelle("istAmtsbezirkVon", "07", "1200"),
         "schluessel_land, schluessel_gemarkungsnummer, istamtsbezirkvon_land, istamtsbezirkvon_stelle",
         "07|1234|07|07|7310|1200"},
        {"AX_Gemeindeteil",
         key("gemeindekennzeichen", "AX_Gemeindekennzeichen",
             "<land>07</land><regierungsbezirk>3</regierungsbezirk><kreis>14</kreis><gemeinde>000</gemeinde>"
             "<gemeindeteil>01</gemeindeteil>") +
             "<administrativeFunktion>1001</administrativeFunktion>",
         "gemeindekennzeichen_land, gemeindekennzeichen_kreis, gemeindekennzeichen_gemeindeteil, "
         "administrativefunktion",
         "07|14|01|1001"},
        {"AX_Verwaltungsgemeinschaft", "<bezeichnungArt>1000</bezeichnungArt>", "bezeichnungart", "1000"},
        {"AX_Dienststelle", dienststelle("schluessel", "07", "7310") + "<kennung>KA7310</kennung>",
         "schluessel_stelle, kennung", "7310|KA7310"},
        {"AX_Reservierung",
         "<art>1300</art><nummer>1234</nummer>" + dienststelle("vergebendeStelle", "07", "7310") +
             "<ablaufDerReservierung>2025-12-31</ablaufDerReservierung><auftragsnummer>A-17</auftragsnummer>",
         "art, nummer, vergebendestelle_land, vergebendestelle_stelle, ablaufderreservierung, auftragsnummer",
         "1300|1234|07|7310|2025-12-31|A-17"},
        {"AX_PunktkennungUntergegangen", "<punktkennung>326215560009999</punktkennung><art>1000</art>",
         "punktkennung, art", "326215560009999|1000"},
        {"AX_FortfuehrungsnachweisDeckblatt",
         "<uri>urn:adv:fna:0712342019</uri><fortfuehrungsfallnummernbereich>1-20</"
         "fortfuehrungsfallnummernbereich>" +
             key("ingemarkung", "AX_Gemarkung_Schluessel",
                 "<land>07</land><gemarkungsnummer>1234</gemarkungsnummer>") +
             key("fortfuehrungsnachweisnummer", "AX_Fortfuehrungsnummer",
                 "<laufendeNummer>17</laufendeNummer>") +
             "<titel>Zerlegung</titel><erstelltAm>2019-05-06</"
             "erstelltAm><fortfuehrungsentscheidungAm>2019-05-20"
             "</fortfuehrungsentscheidungAm><fortfuehrungsentscheidungVon>Katasteramt</"
             "fortfuehrungsentscheidungVon>"
             "<bemerkung>ohne Befund</bemerkung>",
         "uri, fortfuehrungsfallnummernbereich, ingemarkung_land, ingemarkung_gemarkungsnummer, "
         "laufendenummer, "
         "titel, erstelltam, fortfuehrungsentscheidungam, fortfuehrungsentscheidungvon, bemerkung",
         "urn:adv:fna:0712342019|1-20|07|1234|17|Zerlegung|2019-05-06|2019-05-20|Katasteramt|ohne Befund"},
        {"AX_Fortfuehrungsfall",
         "<fortfuehrungsfallnummer>3</fortfuehrungsfallnummer><laufendeNummer>1</laufendeNummer>"
         "<ueberschriftImFortfuehrungsnachweis>1000</ueberschriftImFortfuehrungsnachweis>"
         "<ueberschriftImFortfuehrungsnachweis>2000</ueberschriftImFortfuehrungsnachweis>"
         "<anzahlDerFortfuehrungsmitteilungen>2</anzahlDerFortfuehrungsmitteilungen><bemerkung>Teilung</"
         "bemerkung>",
         "fortfuehrungsfallnummer, laufendenummer, ueberschriftimfortfuehrungsnachweis, "
         "anzahlderfortfuehrungsmitteilungen, bemerkung",
         "3|1|1000|2000|2|Teilung"},
        {"AX_Verwaltung", "", "anlass", "000000"},
        {"AX_Vertretung", "", "anlass", "000000"},
        {"AX_WirtschaftlicheEinheit", "", "anlass", "000000"},
        {"AX_SonstigesBauwerkOderSonstigeEinrichtung",
         "<bauwerksfunktion>1780</bauwerksfunktion><funktion>1000"
         "</funktion>",
         "bauwerksfunktion, funktion", "1780|1000"},
        {"AX_Soll", point + "<name>Pfuhl</name>", "name", "Pfuhl"},
        {"AX_Gelaendekante", "<artDerGelaendekante>1220</artDerGelaendekante>", "artdergelaendekante",
         "1220"},
        {"AX_BesondererHoehenpunkt", point + "<besondereBedeutung>1000</besondereBedeutung>",
         "besonderebedeutung", "1000"},
        {"AX_Baublock", "<baublockbezeichnung>0815</baublockbezeichnung><art>1000</art>",
         "baublockbezeichnung, art", "0815|1000"},
        {"AX_Gebaeudeausgestaltung", "<darstellung>1030</darstellung>", "darstellung", "1030"},
        {"AX_TopographischeLinie",
         "<liniendarstellung>1000</liniendarstellung><sonstigeEigenschaft>Mauer"
         "</sonstigeEigenschaft>",
         "liniendarstellung, sonstigeeigenschaft", "1000|Mauer"},
    };
    std::string members;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Pads the index to five digits between "DERP12AL" and "Cat". Case 2 gives
        // DERP12AL00002Cat and case 12 gives DERP12AL00012Cat, both 16 characters for indices
        // below 100.
        const std::string id = "DERP12AL" + std::string(i < 10 ? "0000" : "000") + std::to_string(i) + "Cat";
        // Every feature carries anlass 000000, which is why the cases without other attributes
        // read anlass.
        members +=
            Member("<" + c.type + " gml:id=\"" + id +
                   "\"><lebenszeitintervall><AA_Lebenszeitintervall><beginnt>2024-10-15T07:55:13Z</beginnt>"
                   "</AA_Lebenszeitintervall></lebenszeitintervall><anlass>000000</anlass>" +
                   c.body + "</" + c.type + ">");
    }
    const std::string file = dir.path().toStdString() + "/alkis.xml";
    std::ofstream(file, std::ios::binary)
        << Doc("<enthaelt><wfs:FeatureCollection>" + members + "</wfs:FeatureCollection></enthaelt>");
    form->LoadDoc(file);
    // Cast to the counter's type for the comparison; one feature per case.
    EXPECT_EQ(form->iParsedFeatures, static_cast<std::int64_t>(cases.size()));
    // Nothing is said to have no column, and no feature failed.
    EXPECT_EQ(Column(db, "SELECT beschreibung FROM logs WHERE meldetyp = 1"), std::vector<std::string>{});

    // For each case a select list is built from its column list, then the table of its type, named
    // in lower case, is read.
    for (const Case& c : cases) {
        std::string select;
        // Splits the columns at each comma. The last piece is taken with length npos, which substr
        // reads as the rest of the string; leading spaces are removed and each column wrapped.
        // "art, nummer" becomes "coalesce(art::text, 'NULL'), coalesce(nummer::text, 'NULL')".
        for (std::size_t from = 0;;) {
            const std::size_t comma = c.columns.find(',', from);
            std::string column = c.columns.substr(from, comma == std::string::npos ? comma : comma - from);
            column.erase(0, column.find_first_not_of(' '));
            select += std::string(select.empty() ? "" : ", ") + "coalesce(" + column + "::text, 'NULL')";
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        // concat_ws joins the wrapped columns with "|", and a NULL shows as "NULL" instead of
        // being skipped.
        EXPECT_EQ(db.Scalar("SELECT concat_ws('|', " + select + ") FROM public." + LowerCaseAscii(c.type)),
                  c.values)
            << c.type;
    }
    // The lineage of the right keeps its process step.
    EXPECT_EQ(
        db.Scalar("SELECT count(*) || ' ' || max(datetime) FROM ax_li_processstep_punktort WHERE gml_id = "
                  "'DERP12AL00002Cat'"),
        "1 2019-05-06T10:00:00Z");
}

// A database prepared before the catalogue grew gains the new rows on the next install; a table made
// before keeps its columns until its staging table is made again (as README says), and then takes the
// new attribute, in the table of the integrated data as well, beside the rows it holds.
TEST_F(LoadDocTest, ATableMadeBeforeTheCatalogueGrewTakesItsNewColumnsOnceMadeAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes and loads a file holding one AX_SonstigesRecht with artDerFestlegung and the given
    // body.
    const auto load = [&](const std::string& name, const std::string& id, const std::string& body) {
        const std::string file = dir.path().toStdString() + "/" + name + ".xml";
        std::ofstream(file, std::ios::binary)
            << Doc("<enthaelt><wfs:FeatureCollection>" +
                   Member("<AX_SonstigesRecht gml:id=\"" + id +
                          "\"><lebenszeitintervall><AA_Lebenszeitintervall><beginnt>2024-10-15T07:55:13Z"
                          "</beginnt></AA_Lebenszeitintervall></lebenszeitintervall><anlass>000000</anlass>"
                          "<artDerFestlegung>9450</artDerFestlegung>" +
                          body + "</AX_SonstigesRecht>") +
                   "</wfs:FeatureCollection></enthaelt>");
        form->LoadDoc(file);
    };
    // The install provides two parse rows for ausfuehrendeStelle, one each for its land and its
    // stelle, as the messages below name them.
    const std::string rows = "SELECT count(*) FROM parse WHERE oa = 'AX_SonstigesRecht' AND attrart LIKE "
                             "'ausfuehrendeStelle%'";
    EXPECT_EQ(db.Scalar(rows), "2");
    // Deleting them imitates a database prepared before the catalogue had these rows.
    db.Exec("DELETE FROM parse WHERE attrart LIKE 'ausfuehrendeStelle%'");
    // This load makes the type's tables without those columns.
    load("vorher", "DERP12AL0000Alt1", "");
    ASSERT_EQ(db.Scalar("SELECT count(*) FROM public.ax_sonstigesrecht"), "1");

    // Installing again returns 0 and brings the two rows back; the tables already made keep their
    // columns.
    ASSERT_EQ(RunInstallAgain(db), 0);
    EXPECT_EQ(db.Scalar(rows), "2");
    // Not yet made again, the table stores the feature without the attribute it has no column for, and
    // says that once.
    const std::string stelle = "<ausfuehrendeStelle><AX_Dienststelle_Schluessel><land>07</land><stelle>7310"
                               "</stelle></AX_Dienststelle_Schluessel></ausfuehrendeStelle>";
    // The property is given twice, yet each missing column is reported once.
    load("mitte", "DERP12AL0000Mit1", stelle + stelle);
    // The feature is stored nonetheless, without the two values.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_sonstigesrecht"), "2");
    const std::vector<std::string> said = {
        "Die Eigenschaft ausfuehrendeStelle_land von AX_SonstigesRecht der Datei mitte hat keine Spalte in "
        "der "
        "Tabelle alkistemp.ax_sonstigesrecht, die vor ihrer Zeile in parse angelegt wurde, und wird nicht "
        "gespeichert.",
        "Die Eigenschaft ausfuehrendeStelle_stelle von AX_SonstigesRecht der Datei mitte hat keine Spalte in "
        "der Tabelle alkistemp.ax_sonstigesrecht, die vor ihrer Zeile in parse angelegt wurde, und wird "
        "nicht "
        "gespeichert."};
    EXPECT_EQ(Column(db, "SELECT beschreibung FROM logs WHERE meldetyp = 1 ORDER BY beschreibung"), said);
    // The statements db/README.md gives for this: every staging table that lacks a column of parse.
    const std::vector<std::string> drops = Column(
        db,
        "SELECT DISTINCT format('DROP TABLE alkistemp.%I', c.relname) FROM pg_class c JOIN pg_inherits i ON "
        "i.inhrelid = c.oid AND i.inhparent = 'alkistemp.ax_objects'::regclass JOIN parse p ON c.relname IN "
        "(lower(p.oa), 'og_' || substring(p.oakennung::text FROM 1 FOR 2)) WHERE NOT EXISTS (SELECT 1 FROM "
        "pg_attribute a WHERE a.attrelid = c.oid AND a.attname = p.attrartkennung)");
    // The drop query picks every staging table, a child of alkistemp.ax_objects, named after a
    // parse row's object type in lower case or after its group ("og_" and the first two characters
    // of oakennung) that lacks that row's attrartkennung column. Here only the table of
    // AX_SonstigesRecht qualifies.
    EXPECT_EQ(drops, std::vector<std::string>{"DROP TABLE alkistemp.ax_sonstigesrecht"});
    for (const std::string& drop : drops)
        db.Exec(drop);
    // With its staging table made again, this load has the columns.
    load("nachher", "DERP12AL0000Neu1",
         "<ausfuehrendeStelle><AX_Dienststelle_Schluessel><land>07</land><stelle>7310</stelle>"
         "</AX_Dienststelle_Schluessel></ausfuehrendeStelle>");

    // The integrated table gained the columns too. The earlier rows hold NULL in them, while the
    // new row holds 07 and 7310.
    EXPECT_EQ(Column(db,
                     "SELECT gml_id || ' ' || coalesce(ausfuehrendestelle_land::text, 'NULL') || ' ' || "
                     "coalesce(ausfuehrendestelle_stelle, 'NULL') FROM public.ax_sonstigesrecht ORDER BY 1"),
              (std::vector<std::string>{"DERP12AL0000Alt1 NULL NULL", "DERP12AL0000Mit1 NULL NULL",
                                        "DERP12AL0000Neu1 07 7310"}));
    // The last load reported nothing; the notes are still only the two about "mitte".
    EXPECT_EQ(Column(db, "SELECT beschreibung FROM logs WHERE meldetyp = 1 ORDER BY beschreibung"), said);
}

// Update files built from small pieces: an extract of features, and transactions of operations.
namespace operations {

// An extract of the given features in the shared envelope.
std::string ExtractOf(const std::vector<std::string>& features) {
    std::string text = std::string(history::kEnvelopeStart) + "<enthaelt><wfs:FeatureCollection>";
    for (const std::string& f : features)
        text += "<gml:featureMember>" + f + "</gml:featureMember>";
    return text + "</wfs:FeatureCollection></enthaelt></AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";
}

// One Transaction of the given operations, in the shared envelope.
std::string Transaction(const std::string& operations) {
    return std::string(history::kEnvelopeStart) + "<geaenderteObjekte><wfs:Transaction>" + operations +
           "</wfs:Transaction></geaenderteObjekte></AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";
}

// A Filter naming one fid: an identifier with a version's compact begin, or a bare identifier for
// an object the same file inserted.
std::string Filter(const std::string& fid) {
    return "<ogc:Filter><ogc:FeatureId fid=\"" + fid + "\"/></ogc:Filter>";
}

// A Delete with no end date. Such a delete ends its object at the moment of the import, as the
// time zone test checks.
std::string Delete(const std::string& type, const std::string& fid) {
    return "<wfs:Delete typeName=\"" + type + "\">" + Filter(fid) + "</wfs:Delete>";
}

// An Update setting endet to end, with a property path that carries no namespace prefix.
std::string Update(const std::string& type, const std::string& fid, const std::string& end) {
    return "<wfs:Update typeName=\"" + type +
           "\"><wfs:Property><wfs:Name>lebenszeitintervall/AA_Lebenszeitintervall/endet</wfs:Name>"
           "<wfs:Value>" +
           end + "</wfs:Value></wfs:Property>" + Filter(fid) + "</wfs:Update>";
}

// A Replace of the version fid names by the given feature.
std::string Replace(const std::string& feature, const std::string& fid) {
    return "<wfsext:Replace vendorId=\"AdV\" safeToIgnore=\"false\">" + feature + Filter(fid) +
           "</wfsext:Replace>";
}

// The parcel every operation in these tests aims at.
const char* const kParcel = "DEGRUP0000PARC01";

// The parcel with its own relation, and a building whose relation points to it.
std::string Parcel(const std::string& id, const std::string& begin) {
    // The parcel with flurnummer 25 and its own relation istGebucht to DEGRUP0000BUCH01.
    return history::Feature(
        "AX_Flurstueck", id, begin,
        "<flurnummer>25</flurnummer><istGebucht xlink:href=\"urn:adv:oid:DEGRUP0000BUCH01\"/>");
}
// With the defaults: DEGRUP0000BLDG01, begun 2024-01-10T08:00:00Z, with function 2000 and zeigtAuf
// the parcel. So closing the parcel is expected to close this relation too.
std::string BuildingOnParcel(const std::string& id = "DEGRUP0000BLDG01",
                             const std::string& begin = "2024-01-10T08:00:00Z") {
    return history::Feature("AX_Gebaeude", id, begin,
                            "<gebaeudefunktion>2000</gebaeudefunktion><zeigtAuf xlink:href=\"urn:adv:oid:" +
                                std::string(kParcel) + "\"/>");
}

} // namespace operations

// With tables per object-type group a group table holds the objects of several types: a Delete, an Update
// or a Replace naming the type of another object of the group (or a Replace by a type of another group)
// closes nothing of it (not its relations either) and says so, as the table of a type that holds no such
// object would; naming the object's own type, in any case, closes it. The same when the file itself brought
// the object. Both write paths.
TEST_F(LoadDocTest, GroupTablesCloseOnlyVersionsOfTheNamedType) {
    using namespace operations;
    // The parcel's version from the extract.
    const std::string fid = std::string(kParcel) + "20240110T080000Z";
    const std::string other = "AX_BesondereFlurstuecksgrenze";
    // The row expected when a Delete or Update names another type: nothing of the parcel ends.
    const std::string refused = "Fehler beim Löschen des Objektes " + other + ": " + kParcel +
                                " - Das Objekt ist vom Typ AX_Flurstueck: nichts beendet";
    struct Case {
        const char* what;
        std::string operations;
        bool closed;
        std::string said; // the error row, empty for none
    };
    // Five refused cases and two accepted ones. The accepted ones also show that an "adv:" prefix
    // and the letter case of the type name do not matter.
    const std::vector<Case> cases = {
        {"a delete of another type", Delete(other, fid), false, refused},
        {"an update of another type", Update("adv:" + other, fid, "2024-05-06T07:08:09Z"), false, refused},
        // A replace is one operation: its closing refused, its new version is not stored either.
        {"a replace by another type",
         Replace(history::Feature(other, kParcel, "2024-05-06T07:08:09Z", ""), fid), false,
         "Fehler beim Import bei " + other + ": " + kParcel +
             " - Das Objekt ist vom Typ AX_Flurstueck: nichts beendet"},
        {"a delete of the type the file inserted before, named as another type",
         "<wfs:Insert>" + Parcel("DEGRUP0000PARC02", "2024-03-01T09:00:00Z") + "</wfs:Insert>" +
             Delete(other, "DEGRUP0000PARC02") + Delete(other, fid),
         false,
         "Fehler beim Löschen des Objektes " + other +
             ": DEGRUP0000PARC02 - Das Objekt ist vom Typ AX_Flurstueck: nichts beendet\n" + refused},
        {"a replace by a type of another group",
         Replace(history::Feature("AX_Gebaeude", kParcel, "2024-05-06T07:08:09Z", ""), fid), false,
         "Fehler beim Import bei AX_Gebaeude: " + std::string(kParcel) +
             " - Das Objekt ist vom Typ og_11: nichts beendet"},
        {"a delete of its own type", Delete("adv:AX_Flurstueck", fid), true, ""},
        {"an update of its own type in other letters", Update("ax_flurstueck", fid, "2024-05-06T07:08:09Z"),
         true, ""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string extract = history::WriteFile(
        dir, "extract.xml", ExtractOf({Parcel(kParcel, "2024-01-10T08:00:00Z"), BuildingOnParcel()}));
    int n = 0;
    for (const Case& c : cases) {
        // Every case runs on both write paths.
        for (const bool oneStatementAtATime : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (oneStatementAtATime ? ", one statement at a time" : ""));
            // A database and window of their own for every case and path, so no case sees what
            // another closed.
            TTestDatabase database;
            TfrmKelpora window;
            // Set before PrepareRun, the window stores objects in group tables such as og_11,
            // which receives the parcel.
            window.oNachFolien = true;
            PrepareRun(window, database);
            window.oOneStatementAtATime = oneStatementAtATime;
            window.LoadDoc(extract);
            // Only the parcel is in og_11; the building belongs to another group.
            ASSERT_EQ(database.Scalar("SELECT count(*) FROM public.og_11"), "1");
            window.LoadDoc(
                history::WriteFile(dir, "update" + std::to_string(++n) + ".xml", Transaction(c.operations)));
            // The parcel's versions by begin, each with whether it is open. A refused case must
            // leave exactly one open version; a second entry would mean a replace stored its new
            // version.
            const std::string parcel = database.Scalar(
                "SELECT string_agg(oa || ' ' || (ende = '1899-12-30')::text, ',' ORDER BY beginn) FROM "
                "public.og_11 WHERE gml_id = '" +
                std::string(kParcel) + "'");
            // Relations of the parcel's extract version from either side: the building's relation
            // to it and its own relation to the booking.
            const std::string relations = database.Scalar(
                "SELECT string_agg(gml_id || '>' || id_ref || ' ' || (ende IS NULL)::text, ',' ORDER BY "
                "gml_id) FROM public.id_refs WHERE '" +
                std::string(kParcel) + "' IN (gml_id, id_ref) AND beginn = '2024-01-10 08:00:00'");
            if (c.closed) {
                EXPECT_EQ(parcel, "AX_Flurstueck false");
                EXPECT_EQ(relations, "DEGRUP0000BLDG01>DEGRUP0000PARC01 false,"
                                     "DEGRUP0000PARC01>DEGRUP0000BUCH01 false");
            } else {
                EXPECT_EQ(parcel, "AX_Flurstueck true") << "the parcel ended, or a second version came";
                EXPECT_EQ(relations, "DEGRUP0000BLDG01>DEGRUP0000PARC01 true,"
                                     "DEGRUP0000PARC01>DEGRUP0000BUCH01 true");
            }
            // The parcel the file inserts stays open only in the fourth case, the only one that
            // inserts it. Comparing the what pointers identifies that very element.
            EXPECT_EQ(database.Scalar("SELECT count(*) FROM public.og_11 WHERE gml_id = 'DEGRUP0000PARC02' "
                                      "AND ende = '1899-12-30'"),
                      c.what == cases[3].what ? "1" : "0");
            // Error rows in ctid order, joined by newlines, so a case with two refusals is
            // compared as one text.
            const std::vector<std::string> rows =
                Column(database, std::string("SELECT beschreibung FROM logs WHERE meldetyp = 1 AND ") +
                                     kNoDesignNote + " ORDER BY ctid");
            std::string said;
            for (const std::string& row : rows)
                said += (said.empty() ? "" : "\n") + row;
            EXPECT_EQ(said, c.said);
            // Released before the window and database leave scope at the end of the iteration.
            window.cmd.reset();
            window.conn.reset();
        }
    }
}

// With tables per object type an object lives in the table of its type: a Replace whose new version is of
// another type would leave two current versions of one object, in two tables, so it is refused as with the
// tables per group (nothing closed, nothing stored); a Delete or Update naming another type, or an object
// that is not there, ends nothing and says so. Whether the other type's table is in the database yet or
// not, both write paths.
TEST_F(LoadDocTest, TablesPerTypeRefuseWhatEndsNothingOrNamesAnotherType) {
    using namespace operations;
    const std::string building = "DEGRUP0000BLDG01";
    const std::string fid = building + "20240110T080000Z";
    const std::string absent = "DEGRUP0000GONE01";
    // The tail of the row for an object found in the table of another type.
    const std::string otherType = " - Das Objekt ist vom Typ ax_gebaeude: nichts beendet";
    struct Case {
        const char* what;
        std::string operations;
        bool closed;
        std::string said; // the error row, empty for none
        // When the other type has no table yet: the row says that (as for any type never imported).
        std::string saidWithoutTable = {};
    };
    // The tail when AX_Bauteil has no table yet.
    const std::string noTable = " - Keine Objekttabelle: ax_bauteil";
    // Only the delete and the update of another type are worded differently without the table; the
    // replace names the object's type either way.
    const std::vector<Case> cases = {
        {"a replace by another type",
         Replace(history::Feature("AX_Bauteil", building, "2024-05-06T07:08:09Z", ""), fid), false,
         "Fehler beim Import bei AX_Bauteil: " + building + otherType},
        {"a delete of another type", Delete("AX_Bauteil", fid), false,
         "Fehler beim Löschen des Objektes AX_Bauteil: " + building + otherType,
         "Fehler beim Löschen des Objektes AX_Bauteil: " + building + noTable},
        {"an update of another type", Update("adv:AX_Bauteil", fid, "2024-05-06T07:08:09Z"), false,
         "Fehler beim Löschen des Objektes AX_Bauteil: " + building + otherType,
         "Fehler beim Löschen des Objektes AX_Bauteil: " + building + noTable},
        {"a delete of an object not there", Delete("AX_Gebaeude", absent), false,
         "Fehler beim Löschen des Objektes AX_Gebaeude: " + absent +
             " - Das Objekt ist nicht in der Datenbank: nichts beendet"},
        {"an update of an object not there", Update("AX_Gebaeude", absent, "2024-05-06T07:08:09Z"), false,
         "Fehler beim Löschen des Objektes AX_Gebaeude: " + absent +
             " - Das Objekt ist nicht in der Datenbank: nichts beendet"},
        {"a delete of its own type", Delete("AX_Gebaeude", fid), true, ""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    // First without a stored AX_Bauteil, then with one, so its table exists only in the second
    // pass.
    for (const bool bauteilStored : {false, true}) {
        std::vector<std::string> features = {Parcel(kParcel, "2024-01-10T08:00:00Z"), BuildingOnParcel()};
        if (bauteilStored)
            features.push_back(
                history::Feature("AX_Bauteil", "DEGRUP0000PART01", "2024-01-10T08:00:00Z", ""));
        // to_string of the bool gives 0 or 1, so the two extracts are extract0.xml and
        // extract1.xml.
        const std::string extract =
            history::WriteFile(dir, "extract" + std::to_string(bauteilStored) + ".xml", ExtractOf(features));
        for (const Case& c : cases) {
            for (const bool oneStatementAtATime : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (bauteilStored ? ", ax_bauteil stored" : "") +
                             (oneStatementAtATime ? ", one statement at a time" : ""));
                TTestDatabase database;
                TfrmKelpora window;
                PrepareRun(window, database);
                window.oOneStatementAtATime = oneStatementAtATime;
                window.LoadDoc(extract);
                window.LoadDoc(history::WriteFile(dir, "pertype" + std::to_string(++n) + ".xml",
                                                  Transaction(c.operations)));
                // The building has one version in ax_gebaeude, closed only by the delete of its
                // own type.
                EXPECT_EQ(
                    database.Scalar("SELECT string_agg(tablename || ' ' || (ende = '1899-12-30')::text, "
                                    "',' ORDER BY beginn) FROM public.ax_objects WHERE gml_id = '" +
                                    building + "'"),
                    c.closed ? "ax_gebaeude false" : "ax_gebaeude true");
                // Its relation to the parcel is closed along with it and stays open otherwise.
                EXPECT_EQ(database.Scalar("SELECT string_agg(gml_id || '>' || id_ref || ' ' || (ende IS "
                                          "NULL)::text, ',') FROM public.id_refs WHERE gml_id = '" +
                                          building + "'"),
                          building + ">" + kParcel + (c.closed ? " false" : " true"));
                std::string said;
                for (const std::string& row :
                     Column(database, std::string("SELECT beschreibung FROM logs WHERE meldetyp = 1 AND ") +
                                          kNoDesignNote + " ORDER BY ctid"))
                    said += (said.empty() ? "" : "\n") + row;
                // The table-less text applies only when AX_Bauteil is not stored and the case has
                // such a text.
                EXPECT_EQ(said, !bauteilStored && !c.saidWithoutTable.empty() ? c.saidWithoutTable : c.said);
                window.cmd.reset();
                window.conn.reset();
            }
        }
    }
}

// A delete ends the object at the moment of the import in UTC, the clock of the begins the files carry,
// whatever the zone of the machine that imports; the times of the log stay those of the machine. Both
// write paths.
TEST_F(LoadDocTest, ADeleteEndsAtTheMomentOfTheImportInUtcInAnyZone) {
    using namespace operations;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The current moment in UTC cut to whole seconds, as SQL text reused below.
    const std::string utcNow = "date_trunc('second', now() AT TIME ZONE 'UTC')";
    int n = 0;
    // Each zone of kZonesAroundUtc is run on both write paths.
    for (const TZoneCase& zoneCase : kZonesAroundUtc) {
        for (const bool oneStatementAtATime : {false, true}) {
            SCOPED_TRACE(std::string(zoneCase.zone) +
                         (oneStatementAtATime ? ", one statement at a time" : ""));
            // Kept for the rest of the iteration, with the case's zone.
            const TTimeZoneForTest zone(zoneCase.zone);
            ++n;
            db.Exec("DELETE FROM logs");
            // Begun a minute ago.
            const std::string begin = db.Scalar("SELECT to_char(" + utcNow +
                                                " - interval '1 minute', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')");
            // 14 characters and a two-digit number from 11 upward give each building a
            // 16-character identifier, new in every iteration. Its begin, a minute before now in
            // UTC, precedes the end the delete gives it in every zone.
            const std::string id = "DEZONE00000000" + std::to_string(10 + n);
            form->oOneStatementAtATime = oneStatementAtATime;
            form->LoadDoc(history::WriteFile(dir, "extract" + std::to_string(n) + ".xml",
                                             ExtractOf({BuildingOnParcel(id, begin)})));
            // The end must fall between this UTC moment and the one taken after the delete.
            const std::string before = db.Scalar("SELECT " + utcNow);
            form->LoadDoc(history::WriteFile(dir, "delete" + std::to_string(n) + ".xml",
                                             Transaction(Delete("AX_Gebaeude", id))));
            const std::string after = db.Scalar("SELECT " + utcNow);
            // On failure the stored end is printed with the window it missed.
            EXPECT_EQ(db.Scalar("SELECT concat_ws(' ', (ende >= '" + before + "')::text, (ende <= '" + after +
                                "')::text) FROM public.ax_gebaeude WHERE gml_id = '" + id + "'"),
                      "true true")
                << db.Scalar("SELECT ende FROM public.ax_gebaeude WHERE gml_id = '" + id + "'") << " not in "
                << before << " .. " << after;
            // The building's relation is closed as well.
            EXPECT_EQ(
                db.Scalar("SELECT count(*) FROM public.id_refs WHERE gml_id = '" + id + "' AND ende IS NULL"),
                "0");
            // The run log's own times are those of the machine's clock.
            const std::string logged =
                db.Scalar("SELECT max(zeitpunkt) FROM logs WHERE beschreibung LIKE 'Temporäre Daten%'");
            // The step's row time, from the machine's clock in the zone set above, lies within the
            // last minute. Now() counts in days, so 1.0 / 24 / 60 is one minute.
            EXPECT_LE(logged, DateTimeToDbText(Now()));
            EXPECT_GE(logged, DateTimeToDbText(Now() - 1.0 / 24 / 60));
            // No error rows in any zone.
            EXPECT_EQ(Column(db, std::string("SELECT beschreibung FROM logs WHERE meldetyp = 1 AND ") +
                                     kNoDesignNote),
                      std::vector<std::string>{});
        }
    }
}

// What a feature holds and the import keeps by design (its links to specialist data, the source
// description of its quality data) is said once per file, object type and property, in the log window and
// as an error row, as a property without a column is; an empty link or a source without a description
// loses nothing and says nothing.
TEST_F(LoadDocTest, LinksToSpecialistDataAndSourceDescriptionsAreSaidOncePerFileTypeAndProperty) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Quality data whose process step has the description Erhebung and whose source has the given
    // description.
    const auto lineage = [](const std::string& source) {
        return "<qualitaetsangaben><AX_DQPunktort><herkunft><gmd:LI_Lineage "
               "xmlns:gmd=\"http://www.isotc211.org/2005/gmd\"><gmd:processStep><gmd:LI_ProcessStep>"
               "<gmd:description><AX_LI_ProcessStep_Punktort_Description>Erhebung"
               "</AX_LI_ProcessStep_Punktort_Description></gmd:description></gmd:LI_ProcessStep>"
               "</gmd:processStep><gmd:source><gmd:LI_Source><gmd:description>" +
               source +
               "</gmd:description></gmd:LI_Source></gmd:source></gmd:LI_Lineage></herkunft></AX_DQPunktort>"
               "</qualitaetsangaben>";
    };
    // A link to specialist data with a kind and an object name.
    const std::string link = "<zeigtAufExternes><AA_Fachdatenverbindung><art>urn:adv:fdv:0901</art>"
                             "<fachdatenobjekt><AA_Fachdatenobjekt><name>4711</name></AA_Fachdatenobjekt>"
                             "</fachdatenobjekt></AA_Fachdatenverbindung></zeigtAufExternes>";
    const std::string point = "<position><gml:Point srsName=\"urn:adv:crs:ETRS89_UTM32\"><gml:pos>"
                              "369818.203 5614520.625</gml:pos></gml:Point></position>";
    const auto feature = [](const std::string& type, const std::string& id, const std::string& body) {
        return history::Feature(type, id, "2024-10-15T07:55:13Z", body);
    };
    // Five features per file: two points with a link and a source description each (one link as an
    // element, one as an xlink:href), and a parcel with a link. Then a point whose link and source
    // are only blanks, and a building with neither.
    const auto file = [&](const std::string& name, const std::string& prefix) {
        return history::WriteFile(
            dir, name + ".xml",
            operations::ExtractOf(
                {feature("AX_PunktortAU", prefix + "PUNKT001",
                         link + point +
                             lineage("<AX_Datenerhebung_Punktort>"
                                     "9998</AX_Datenerhebung_"
                                     "Punktort>")),
                 feature("AX_PunktortAU", prefix + "PUNKT002",
                         "<zeigtAufExternes xlink:href=\"urn:adv:fdv:4712\"/>" + point +
                             lineage("<gco:CharacterString xmlns:gco=\"http://www.isotc211.org/2005/gco\">"
                                     "Digitalisierung</gco:CharacterString>")),
                 feature("AX_Flurstueck", prefix + "FLURS001", link + "<flurnummer>3</flurnummer>"),
                 // nothing of these is lost
                 feature("AX_PunktortTA", prefix + "PUNKT003",
                         "<zeigtAufExternes> </zeigtAufExternes>" + point + lineage(" ")),
                 feature("AX_Gebaeude", prefix + "GEBAE001", "<gebaeudefunktion>2000</gebaeudefunktion>")}));
    };
    // The note for a property. Links to specialist data give one reason; the source description
    // gives another.
    const auto said = [](const std::string& property, const std::string& type, const std::string& name) {
        return "Die Eigenschaft " + property + " von " + type + " der Datei " + name +
               " wird nicht gespeichert: " +
               (property == "zeigtAufExternes"
                    ? "Verweise auf Fachdaten übernimmt der Import nicht."
                    : "von den Qualitätsangaben werden nur die Prozessschritte gespeichert.");
    };
    std::vector<std::string> expected;
    // Two files with distinct identifier prefixes; expected collects the notes of both, since the
    // run log keeps its rows.
    for (const std::string name : {"erste", "zweite"}) {
        const std::size_t logStart = form->LogLines().size();
        form->LoadDoc(file(name, name == "erste" ? "DEZEIG01" : "DEZEIG02"));
        // Three notes per file although both points carry each property: once per file, type and
        // property.
        const std::vector<std::string> here = {
            said("zeigtAufExternes", "AX_PunktortAU", name),
            said("qualitaetsangaben_herkunft/LI_Source/description", "AX_PunktortAU", name),
            said("zeigtAufExternes", "AX_Flurstueck", name)};
        expected.insert(expected.end(), here.begin(), here.end());
        const std::vector<std::string> log = form->LogLines();
        std::vector<std::string> notes;
        // The window lines this file added that are notes or errors.
        for (std::size_t i = logStart; i < log.size(); ++i)
            if (log[i].find("Die Eigenschaft") != std::string::npos ||
                log[i].find("Fehler") != std::string::npos)
                notes.push_back(log[i]);
        EXPECT_EQ(notes, here) << name;
        // The run log has three rows after the first file and six after the second.
        EXPECT_EQ(Column(db, "SELECT beschreibung FROM logs WHERE meldetyp = 1 ORDER BY ctid"), expected);
    }
    // Still not stored: the links have no column, the points keep their process step alone.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM public.ax_objects"), "10");
    // Ten objects, five per file, were stored. The three points of the first file each kept the
    // process step Erhebung, including the one whose source was blank.
    EXPECT_EQ(
        db.Scalar("SELECT string_agg(description, ',') FROM ax_li_processstep_punktort WHERE gml_id LIKE "
                  "'DEZEIG01PUNKT00%'"),
        "Erhebung,Erhebung,Erhebung");
    // No column for the links exists anywhere in public.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public' AND "
                        "column_name LIKE '%zeigtaufexternes%'"),
              "0");
}

// Files whose structure nests what should follow one another: an operation or a member inside a feature, an
// operation inside another, a feature holding a Filter, a collection named like an operation. Every feature
// of them is stored or named in the run log with its type, identifier and reason; only the Filter of an
// operation closes what it names, so the objects the database already holds stay open unless one does.
TEST_F(LoadDocTest, EveryRecordOfANestedStructureIsStoredOrNamedAndClosesOnlyWhatItsOperationNames) {
    QTemporaryDir dir;
    // Two buildings of the extract, both open before each case.
    const std::string held1 = "DENESTHOLD000001", held2 = "DENESTHOLD000002";
    const std::string a = "DENEST000000000A", b = "DENEST000000000B", c = "DENEST000000000C",
                      d = "DENEST000000000D", f = "DENEST000000000F";
    // A building begun 2024-03-01T09:00:00Z with an optional body.
    const auto building = [](const std::string& id, const std::string& body = "") {
        return history::Feature("AX_Gebaeude", id, "2024-03-01T09:00:00Z", body);
    };
    // A Filter naming the stored version of `id`.
    const auto filter = [](const std::string& id) {
        return "<ogc:Filter><ogc:FeatureId fid=\"" + id + "20240110T080000Z\"/></ogc:Filter>";
    };
    // The envelope around a case's body, with the closing root tag.
    const auto file = [&](const std::string& body) {
        return std::string(history::kEnvelopeStart) + body +
               "</AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";
    };
    const auto collection = [](const std::string& members) {
        return "<enthaelt><wfs:FeatureCollection>" + members + "</wfs:FeatureCollection></enthaelt>";
    };
    const auto transaction = [](const std::string& operations) {
        return "<geaenderteObjekte><wfs:Transaction>" + operations + "</wfs:Transaction></geaenderteObjekte>";
    };
    const std::string deleteOfHeld1 =
        "<wfs:Delete typeName=\"AX_Gebaeude\">" + filter(held1) + "</wfs:Delete>";
    const std::string endet = "<wfs:Property><wfs:Name>lebenszeitintervall/AA_Lebenszeitintervall/endet"
                              "</wfs:Name><wfs:Value>2024-03-02T10:00:00Z</wfs:Value></wfs:Property>";
    // The row for a feature cut short because an element begins another object inside it.
    const auto nested = [](const std::string& type, const std::string& id, const std::string& element) {
        return "Fehler beim Import bei " + type + ": " + id + " - Das Element " + element +
               " beginnt ein neues Objekt, bevor dieses zu Ende ist.";
    };
    // The row for a property without a column. The file name is absent because the query below
    // strips "nested<n> ".
    const auto notStored = [](const std::string& property) {
        return "Die Eigenschaft " + property +
               " von AX_Gebaeude der Datei hat keine Spalte in der Tabelle parse und wird nicht gespeichert.";
    };
    const auto open = [](const std::string& id, const std::string& table = "ax_gebaeude") {
        return table + " " + id + " open";
    };
    const auto closed = [](const std::string& id) { return "ax_gebaeude " + id + " closed"; };

    // Each case gives the objects expected afterwards and the notes. Only a Filter belonging to an
    // operation closes what it names; the cases for held1 show both outcomes.
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> objects; // table, identifier and whether open, in order of identifier
        std::vector<std::string> said; // the run log's notes, without the file's name and their place in it
        std::string prolog = "";       // a document type before the root element
    } cases[] = {
        {"featureMembers: a feature holding a featureMember, then more features",
         collection("<gml:featureMembers>" + building(a) +
                    building(b, "<gml:featureMember>" + building(c) + "</gml:featureMember>") + building(d) +
                    "</gml:featureMembers>"),
         {open(a), open(c), open(d), open(held1), open(held2)},
         {nested("AX_Gebaeude", b, "gml:featureMember")}},
        {"Insert: a feature holding a Delete, then its siblings; the Delete is an operation of its own",
         transaction("<wfs:Insert>" + building(a) + building(b, deleteOfHeld1) + building(d) +
                     "</wfs:Insert>"),
         {open(a), open(d), closed(held1), open(held2)},
         {nested("AX_Gebaeude", b, "wfs:Delete")}},
        {"featureMembers: a child named Delete after a feature holding an Insert closes nothing",
         collection("<gml:featureMembers>" + building(b, "<wfs:Insert>" + building(c) + "</wfs:Insert>") +
                    deleteOfHeld1 + "</gml:featureMembers>"),
         {open(c), open(held1), open(held2)},
         {nested("AX_Gebaeude", b, "wfs:Insert"),
          "Fehler beim Import bei Delete: ohne Identifikator - Der Identifikator ist leer"}},
        {"a Delete nested before the Filter of a Delete",
         transaction("<wfs:Delete typeName=\"AX_Gebaeude\">" + deleteOfHeld1 + filter(held2) +
                     "</wfs:Delete>"),
         {closed(held1), open(held2)},
         {nested("AX_Gebaeude", held2, "wfs:Delete")}},
        {"a feature holding a Filter that names another object",
         collection(Member(building(a, filter(held1)))),
         {open(a), open(held1), open(held2)},
         {notStored("FeatureId")}},
        {"a Replace whose new version holds a Filter naming another object",
         transaction("<wfsext:Replace>" +
                     history::Feature("AX_Gebaeude", held1, "2024-03-01T09:00:00Z", filter(held2)) +
                     filter(held1) + "</wfsext:Replace>"),
         {closed(held1), open(held1), open(held2)},
         {notStored("FeatureId")}},
        {"a Replace whose Filter names another object than its new version, which holds a Filter naming its "
         "own",
         transaction("<wfsext:Replace>" +
                     history::Feature("AX_Gebaeude", held1, "2024-03-01T09:00:00Z", filter(held1)) +
                     filter(held2) + "</wfsext:Replace>"),
         {open(held1), open(held2)},
         {"Fehler beim Import bei AX_Gebaeude: " + held1 + " - Der Filter der Ersetzung nennt das Objekt " +
          held2 + ", die neue Version gehört zum Objekt " + held1 + "."}},
        {"an Insert inside an Update",
         transaction("<wfs:Update typeName=\"AX_Gebaeude\">" + endet + "<wfs:Insert>" + building(a) +
                     "</wfs:Insert>" + filter(held1) + "</wfs:Update>"),
         {open(a), open(held1), open(held2)},
         {nested("AX_Gebaeude", held1, "wfs:Insert")}},
        {"a collection named Update around the features",
         "<enthaelt><wfs:Update>" + Member(building(a)) + Member(building(b)) + "</wfs:Update></enthaelt>",
         {open(a), open(b), open(held1), open(held2)},
         {nested("wfs:Update ohne Objektart", "ohne Identifikator", "gml:featureMember")}},
        {"an Update without typeName",
         transaction("<wfs:Update>" + endet + filter(held1) + "</wfs:Update>"),
         {open(held1), open(held2)},
         {"Fehler beim Import bei wfs:Update ohne Objektart: " + held1 +
          " - Die Operation nennt keine Objektart (typeName), das Objekt wird nicht geschlossen."}},
        {"a feature named Filter as the first element of a Replace",
         transaction("<wfsext:Replace>" + history::Feature("Filter", f, "2024-03-01T09:00:00Z", "") +
                     filter(f) + "</wfsext:Replace>"),
         {open(f, "filter"), open(held1), open(held2)},
         {}},
        {"a feature directly inside the Transaction, outside any operation",
         transaction("<wfs:Insert>" + building(a) + "</wfs:Insert>" + building(b)),
         {open(a), open(held1), open(held2)},
         {"Fehler beim Import bei AX_Gebaeude: " + b +
          " - Das Objekt AX_Gebaeude steht in wfs:Transaction ohne Operation (Insert, Replace, Delete, "
          "Update) und wird nicht gespeichert."}},
        {"an Insert without gml:id in the place of an Insert's feature",
         transaction("<wfs:Insert><wfs:Insert>" + building(a) + building(b) + "</wfs:Insert>" + building(c) +
                     "</wfs:Insert>"),
         {open(a), open(b), open(c), open(held1), open(held2)},
         {}},
        {"a value referring to an entity that is not expanded",
         collection(Member(building(a, "<gebaeudefunktion>2&ext;000</gebaeudefunktion>")) +
                    Member(building(b, "<gebaeudefunktion>2000</gebaeudefunktion>"))),
         {open(b), open(held1), open(held2)},
         {"Fehler beim Import bei AX_Gebaeude: " + a +
          " - Der Wert von gebaeudefunktion verweist auf die Entität &ext;, die nicht aufgelöst wird: er "
          "wird nicht unvollständig gespeichert."},
         "<!DOCTYPE AX_NutzerbezogeneBestandsdatenaktualisierung_NBA [<!ENTITY ext SYSTEM \"ext.txt\">]>\n"},
    };
    // The extract stores held1 and held2, begun 2024-01-10T08:00:00Z, the version every filter
    // names.
    const std::string extract = history::WriteFile(
        dir, "extract.xml",
        file(collection(Member(history::Feature("AX_Gebaeude", held1, "2024-01-10T08:00:00Z", "")) +
                        Member(history::Feature("AX_Gebaeude", held2, "2024-01-10T08:00:00Z", "")))));
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Clears objects and relations, then loads the extract again, so every case starts from
        // held1 and held2 open.
        db.Exec("DELETE FROM public.ax_objects; DELETE FROM public.id_refs");
        form->LoadDoc(extract);
        // Logs cleared after the extract, so only the case's notes remain.
        db.Exec("DELETE FROM logs");
        std::string text = file(k.body);
        // The prolog goes after the first newline, between the XML declaration and the root
        // element, where a document type belongs; it is empty for most cases.
        text.insert(text.find('\n') + 1, k.prolog);
        form->LoadDoc(history::WriteFile(dir, "nested" + std::to_string(++n) + ".xml", text));
        // Table, identifier and open or closed, ordered by identifier and begin, so a closed and a
        // new version of held1 come in that order.
        EXPECT_EQ(Column(db, "SELECT tablename || ' ' || gml_id || ' ' || CASE WHEN ende = '1899-12-30' THEN "
                             "'open' ELSE 'closed' END FROM public.ax_objects ORDER BY gml_id, beginn"),
                  k.objects);
        // The regular expressions strip " (Zeile n, Spalte m)" and turn "der Datei nested<n> "
        // into "der Datei ". The expected notes then hold neither place nor file.
        EXPECT_EQ(
            Column(
                db,
                "SELECT regexp_replace(regexp_replace(beschreibung, ' \\(Zeile \\d+, Spalte \\d+\\)', ''), "
                "'der Datei nested\\d+ ', 'der Datei ') FROM logs WHERE meldetyp = 1 ORDER BY ctid"),
            k.said);
    }
    // No case showed a dialog.
    EXPECT_TRUE(dialogs.messages.empty());
}
