// What a run says when it cannot start or a file cannot be read: a connection that cannot be made, a
// database not prepared for Kelpora, a file that is no well-formed XML; each with its reason where the
// user looks, the log window (and `logs` where there is one).

#include <algorithm>
#include <fstream>

#include "PgBouncer.h"
#include "RunFixture.h"

namespace {

using RunReasons = RunFixture;

// A connection that cannot be made is said in the log window: where the run tried to go, then the
// server's or libpq's own text; the error display shows that text, and nothing of a run is made.
TEST_F(RunReasons, AConnectionThatCannotBeMadeIsSaidInTheLogWindow) {
    const std::string port = std::to_string(TTestDatabase::Port());
    const std::string closed = std::to_string(FreeLoopbackPort());
    struct Case {
        const char* what;
        std::string port, database, password;
        std::string where, reason;
    } cases[] = {
        {"a wrong password", port, db->Name(), "falsch",
         "(Port " + port + "):", "password authentication failed"},
        {"a database that is not there", port, "gibt_es_nicht", TTestDatabase::Password(),
         "(Port " + port + "):", "database \"gibt_es_nicht\" does not exist"},
        {"a port no server listens on", closed, db->Name(), TTestDatabase::Password(),
         "(Port " + closed + "):", "Connection refused"},
        {"a port that is no number", "54x", db->Name(), TTestDatabase::Password(),
         "(ohne gültigen Port):", "invalid port number: \"-1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake->errors.clear();
        const std::size_t before = Lines().size();
        std::ofstream(dir.filePath("Kelpora.ini").toStdString())
            << "[Verbindung]\nServer=127.0.0.1\nPort=" << c.port << "\nDatenbank=" << c.database
            << "\nUser=" << TTestDatabase::User() << "\nPasswort=" << c.password << "\n";
        w->ToolButton3Click();
        const std::vector<std::string> lines = Lines();
        ASSERT_GE(lines.size(), before + 2);
        EXPECT_EQ(lines[before],
                  ": Keine Verbindung zur Datenbank " + c.database + " auf dem Server 127.0.0.1 " + c.where);
        // The text as libpq gives it, perhaps of several lines, after a tab.
        std::string text;
        for (std::size_t i = before + 1; i < lines.size(); ++i)
            text += (text.empty() ? "" : "\n") + lines[i];
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        ASSERT_EQ(fake->errors.size(), 1u);
        EXPECT_EQ(text, "\t" + fake->errors[0]);
        EXPECT_TRUE(fake->shownDialogs.empty());
        ExpectCleanedUp();
    }
}

// A database without the prepared schema (a foreign database, or one whose preparation is incomplete)
// is refused with one message naming what it lacks, before anything is made in it (not even the table
// logs) and before a file is chosen.
TEST_F(RunReasons, ADatabaseNotPreparedIsRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* what;
        const char* drop;
        const char* lacks;
    } cases[] = {
        {"no table parse", "DROP TABLE parse CASCADE", "die Tabelle parse fehlt"},
        {"no staging schema and no configuration tables",
         "DROP SCHEMA alkistemp CASCADE; DROP TABLE parse, modellarten, parserelations, crs CASCADE",
         "das Schema alkistemp, die Tabelle parse, die Tabelle modellarten, die Tabelle parserelations und "
         "die "
         "Tabelle crs fehlen"},
        {"no PostGIS either (a database such as postgres)",
         "DROP SCHEMA alkistemp CASCADE; DROP TABLE parse, modellarten, parserelations, crs CASCADE; DROP "
         "EXTENSION postgis CASCADE",
         "PostGIS (der Typ geometry), das Schema alkistemp, die Tabelle parse, die Tabelle modellarten, die "
         "Tabelle parserelations und die Tabelle crs fehlen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db = std::make_unique<TTestDatabase>();
        WriteIni("ALKIS");
        db->Exec(std::string("DROP TABLE IF EXISTS public.logs; ") + c.drop);
        const std::string tablesBefore = db->Scalar("SELECT count(*) FROM pg_class");
        fake->errors.clear();
        ChooseFiles({TestDataDir() + "/bestand_bonn.xml"}, true);
        w->ToolButton3Click();

        const std::string said = "Die Datenbank " + db->Name() +
                                 " ist nicht für Kelpora vorbereitet: " + c.lacks +
                                 "; install.sql aus db/ einspielen.";
        EXPECT_EQ(fake->errors, std::vector<std::string>{said});
        const std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), ": " + said);
        EXPECT_TRUE(fake->shownDialogs.empty()); // no file chosen, none read
        fake->modalActions.clear();
        EXPECT_EQ(db->Scalar("SELECT to_regclass('public.logs') IS NULL"), "t");
        EXPECT_EQ(db->Scalar("SELECT count(*) FROM pg_class"), tablesBefore);
        ExpectCleanedUp();
    }
}

// A file that is no well-formed XML: its reason, with line and column, is in the log window and in logs,
// before the file is said not applied.
TEST_F(RunReasons, TheReasonOfAParseErrorIsInTheLogWindowAndInLogs) {
    db->Exec("CREATE TABLE IF NOT EXISTS public.ax_objects (gml_id varchar, tablename varchar, modellart "
             "varchar, beginn timestamp, ende timestamp, geo geometry)");
    struct Case {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"no XML at all", "kein XML\n", "(4) Start tag expected, '<' not found (Zeile 1, Spalte 1)"},
        {"cut off inside an element", "<?xml version=\"1.0\"?>\n<AX_Bestandsdatenauszug>\n<erlaeuterung>abc",
         "(77) Premature end of data in tag erlaeuterung (Zeile 3, Spalte 18)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.filePath("kaputt.xml").toStdString();
        std::ofstream(file, std::ios::binary) << c.text;
        fake->errors.clear();
        ChooseFiles({file}, false);
        const std::size_t before = Lines().size();
        w->ToolButton3Click();

        const std::vector<std::string> lines = Lines();
        const auto at = std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                                  ": Fehler beim Lesen der Datei " + file);
        ASSERT_NE(at, lines.end());
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ(*(at + 1), "\t" + c.reason);
        const std::vector<std::string> rows = LogRows(w->iLfdNrUmsetzung);
        const auto row =
            std::find(rows.begin(), rows.end(), "1|Fehler beim Lesen der Datei " + file + " - " + c.reason);
        ASSERT_NE(row, rows.end());
        ASSERT_NE(row + 1, rows.end());
        EXPECT_EQ(*(row + 1),
                  "1|Die Datei " + file + " wurde nicht übernommen: nichts von ihr ist in der Datenbank.");
        EXPECT_EQ(fake->errors.size(), 1u);
        ExpectCleanedUp();
    }
}

} // namespace
