// The status bar ends every run with its final state: a run that did not begin and one that an error
// ended replace whatever the bar showed before.
#include <QProgressBar>
#include <fstream>
#include <functional>
#include <sstream>

#include "RunFixture.h"
#include "run/RunSupport.h"

namespace {
// Joins a sample file's name to the test data directory. Callers pass names relative to it, such
// as "bestand_bonn.xml".
std::string Real(const char* name) {
    return TestDataDir() + "/" + name;
}

class RunEndingStatus : public RunFixture {};
} // namespace

// Each case prepares one way for a run to end. The loop then checks three things the run leaves:
// the status text, a hidden progress bar, and the number of error boxes shown.
TEST_F(RunEndingStatus, EveryWayARunEndsLeavesItsStateInTheStatusBar) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* status;
        std::size_t errorBoxes;
    } cases[] = {
        {"login refused",
         [this] {
             std::ofstream(dir.filePath("Kelpora.ini").toStdString())
                 << "[Verbindung]\nServer=127.0.0.1\nPort=" << TTestDatabase::Port()
                 << "\nDatenbank=" << db->Name() << "\nUser=" << TTestDatabase::User()
                 << "\nPasswort=wrong\n";
         },
         kRunNotStartedStatus, 1},
        {"file selection cancelled", [this] { ChooseFiles({}, false, "abbruch"); }, kRunNotStartedStatus, 0},
        {"question about the database's reference system not answered Yes",
         [this] {
             // Sets up the reference-system question that the run asks about. The point carries
             // SRID 31468, and the queued mrAbort answers the question with something other than
             // Yes.
             db->Exec("CREATE TABLE IF NOT EXISTS public.ax_objects (gml_id varchar, geo geometry)");
             db->Exec("INSERT INTO public.ax_objects(geo) VALUES (ST_SetSRID(ST_MakePoint(1,2),31468))");
             fake->answers.push_back(mrAbort);
         },
         kRunNotStartedStatus, 0},
        {"a file that cannot be parsed",
         [this] {
             std::ifstream in(Real("bestand_bonn.xml"), std::ios::binary);
             std::stringstream whole;
             whole << in.rdbuf();
             const std::string broken = dir.filePath("broken.xml").toStdString();
             // Keeps only the first half of the real file's bytes, so the document breaks off in
             // the middle and reading it fails.
             std::ofstream(broken, std::ios::binary) << whole.str().substr(0, whole.str().size() / 2);
             ChooseFiles({broken}, true);
         },
         kRunEndedByErrorStatus, 1},
        {"a run that completes", [this] { ChooseFiles({Real("bestand_bonn.xml")}, false); },
         "Der Import ist abgeschlossen.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a fresh window and cleared errors, so it only sees what its own
        // setup and run produce.
        w = std::make_unique<TfrmKelpora>();
        fake->errors.clear();
        c.setup();
        // what an earlier run left there
        w->SetStatusText(0, "Lese Datei 1 von 1 - (0%)");
        w->ToolButton3Click();
        EXPECT_EQ(w->StatusText(0), c.status);
        EXPECT_FALSE(w->ProgressBar1->isVisible());
        EXPECT_EQ(fake->errors.size(), c.errorBoxes);
        ExpectCleanedUp();
        // Writes the ini afresh before the next case, because the login case replaced Kelpora.ini
        // with one holding a wrong password.
        WriteIni("ATKIS");
    }
}
