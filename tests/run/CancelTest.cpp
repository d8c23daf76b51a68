// Cancelling a run through the window: with the cancel button inside a file, while the server integrates a
// file, between files, while a file or the post-processing waits for another import; and by closing the
// window during a run.
#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "BuildingsFile.h"
#include "RunFixture.h"
#include "StoppedQuestionSession.h"

namespace {
std::string Real(const char* name) {
    return TestDataDir() + "/" + name;
}

const std::string kImportLockArguments = std::to_string(0x4B454C50) + ", 0";
const char* const kQuestionsGivenUp =
    ": Die Sitzung für Bogenberechnungen antwortet nicht; die Bögen werden in der eigenen Sitzung berechnet.";
const char* const kWaiting = ": Warte auf einen anderen Import in diese Datenbank ...";
// Buildings of the large file, and how many of them must have been handed over before a cancel is
// pressed: well inside the file, some chunks before its end.
constexpr int kBuildings = 3000;
constexpr int kParsedBeforeCancel = 300;

class Cancel : public RunFixture {
protected:
    // A new window on a new database, for the next case of a table.
    void Fresh() {
        stopped.reset();
        watcher.reset();
        statusSeen.clear();
        w.reset();
        fake.reset();
        db = std::make_unique<TTestDatabase>();
        fake = std::make_unique<TFakeDialogs>();
        w = std::make_unique<TfrmKelpora>();
    }

    // A file of `kBuildings` buildings, several chunks of the reader long.
    std::string LargeFile() {
        const std::string path = dir.filePath("large.xml").toStdString();
        WriteBuildingsFile(path, kBuildings, "DECANC");
        return path;
    }

    void TearDown() override {
        stopped.reset(); // before its database goes
        RunFixture::TearDown();
    }

    // A small file of buildings whose ground plans have arcs.
    std::string ArcsFile() {
        const std::string path = dir.filePath("arcs.xml").toStdString();
        WriteBuildingsFile(path, 40, "DEARCS", true);
        return path;
    }

    std::optional<TStoppedQuestionSession> stopped;

    std::string NotApplied(const std::string& path) const {
        return ": Die Datei " + path + " wurde nicht übernommen: nichts von ihr ist in der Datenbank.";
    }

    // What every cancelled run shows: no post-processing, the report, the ending in the window, the status
    // bar and logs, no error box, and nothing of the run left.
    void ExpectCancelledRun() {
        const auto lines = Lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], ": Erzeuge Log-Datei...");
        EXPECT_EQ(lines.back(), ": Import abgebrochen.");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), ": Import abgeschlossen."), 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), ": Import mit Fehlern abgeschlossen."), 0);
        EXPECT_TRUE(TracedCalls().empty());
        EXPECT_EQ(w->StatusText(0), "Import abgebrochen.");
        const auto rows = LogRows(w->iLfdNrUmsetzung);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), "0|Import abgebrochen.");
        EXPECT_TRUE(fake->errors.empty());
        ExpectCleanedUp();
    }

    // The files the run began to read, by their log window lines.
    std::vector<std::string> FilesRead() const {
        std::vector<std::string> out;
        for (const auto& l : Lines())
            if (l.rfind(": Lese Datei: ", 0) == 0)
                out.push_back(l.substr(14, l.find(" - ") - 14));
        return out;
    }
};
} // namespace

// Where the cancel comes decides what stays: a file whose commit it comes before is rolled back whole,
// the files after it are named as not read, and no post-processing starts.
TEST_F(Cancel, WhereverItComesTheRunEndsCancelledWithoutPostProcessing) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> files;
        // When to press cancel, looked at whenever the window lets messages through.
        std::function<bool()> when;
        bool holdImportLock;
        bool stopQuestions; // the arc question session's server process stops before its first answer
        std::vector<std::string> read;
        const char* objects;     // in public.ax_objects afterwards
        int notAppliedFile;      // index into the files, -1 for none
        const char* notReadLine; // the line naming the files not read, or empty
        bool parsedLessThanFile; // the cancel ended the parse of a file before its end
    } cases[] = {
        {"inside a large file",
         [this] {
             return std::vector<std::string>{LargeFile(), Real("bestand_bonn.xml"), Real("nba_bonn.xml")};
         },
         [this] { return w->iParsedFeatures >= kParsedBeforeCancel; },
         false,
         false,
         {"large.xml"},
         "0",
         0,
         ": Die 2 weiteren Dateien werden nicht gelesen: bestand_bonn.xml, nba_bonn.xml",
         true},
        {"while the server integrates the first file",
         [] {
             return std::vector<std::string>{Real("bestand_bonn.xml"), Real("nba_bonn.xml")};
         },
         [this] { return w->StatusText(0) == "Temporäre Daten integrieren ... "; },
         false,
         false,
         {"bestand_bonn.xml"},
         "0",
         0,
         ": Die weitere Datei wird nicht gelesen: nba_bonn.xml",
         false},
        {"between two files",
         [] {
             return std::vector<std::string>{Real("bestand_bonn.xml"), Real("nba_bonn.xml")};
         },
         [this] { return w->StatusText(0).rfind("Lese Datei 2 von 2", 0) == 0; },
         false,
         false,
         {"bestand_bonn.xml", "nba_bonn.xml"},
         "12",
         -1,
         ": Die weitere Datei wird nicht gelesen: nba_bonn.xml",
         false},
        {"while the file waits for another import",
         [] { return std::vector<std::string>{Real("bestand_bonn.xml")}; },
         [this] {
             const auto lines = Lines();
             return std::find(lines.begin(), lines.end(), kWaiting) != lines.end();
         },
         true,
         false,
         {"bestand_bonn.xml"},
         "0",
         0,
         "",
         false},
        {"while the arc questions wait for a stopped server process",
         [this] { return std::vector<std::string>{ArcsFile()}; },
         [this] {
             // Once the run's session is there (the file is about to be read): only the question session,
             // opened later, finds the holding function.
             if (!stopped && w->StatusText(0).rfind("Lese Datei 1 von 1", 0) == 0)
                 stopped.emplace(*db);
             return stopped && stopped->StoppedPid() != 0;
         },
         false,
         true,
         {"arcs.xml"},
         "0",
         0,
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        WriteIni("ALKIS");
        TracePostProcessing();
        if (c.holdImportLock)
            db->Exec("SELECT pg_advisory_lock(" + kImportLockArguments + ")");
        if (c.stopQuestions)
            w->questionPatience = std::chrono::hours(1); // only the cancel ends the wait
        const std::vector<std::string> files = c.files();
        ChooseFiles(files, true);
        bool pressed = false;
        WatchStatus([&](const std::string&) {
            if (!pressed && w->oRunFiles && c.when()) {
                w->ToolButton4Click();
                EXPECT_EQ(w->StatusText(0), "Der Import wird abgebrochen...");
                pressed = true;
            }
        });
        w->ToolButton3Click();
        ASSERT_TRUE(pressed);

        EXPECT_EQ(FilesRead(), c.read);
        EXPECT_EQ(db->Scalar("SELECT count(*) FROM public.ax_objects"), c.objects);
        EXPECT_EQ(db->Scalar("SELECT count(*) FROM alkistemp.ax_objects"), "0");
        const auto lines = Lines();
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(std::count(lines.begin(), lines.end(), NotApplied(files[i])),
                      static_cast<int>(i) == c.notAppliedFile ? 1 : 0)
                << files[i];
        if (*c.notReadLine) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), c.notReadLine), 1);
        } else {
            EXPECT_EQ(std::count_if(
                          lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("nicht gelesen") != std::string::npos; }),
                      0);
        }
        if (c.parsedLessThanFile) {
            EXPECT_LT(w->iParsedFeatures, kBuildings);
        }
        // a cancel is no failure of the server's
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("Fehler") != std::string::npos; }),
                  0);
        if (c.stopQuestions) {
            EXPECT_TRUE(stopped && stopped->StoppedPid() != 0) << "no question session was stopped";
            EXPECT_EQ(std::count(lines.begin(), lines.end(), kQuestionsGivenUp), 0)
                << "a cancel is not a session without answers";
            stopped.reset();
        }
        ExpectCancelledRun();
    }
}

// Closing the window during an import asks first. Yes cancels the run as the cancel button does and then
// closes the window; No lets the run go on to its end and the window stays.
TEST_F(Cancel, ClosingTheWindowDuringAnImportAsksWhetherToCancelAndQuit) {
    struct Case {
        int answer;
        bool closed;
        const char* objects;
        const char* ending;
    } cases[] = {
        {mrYes, true, "0", ": Import abgebrochen."},
        {mrNo, false, "3000", ": Import abgeschlossen."},
    };
    // The test drives no event loop of its own that a closed last window could end.
    const bool quitOnLastWindowClosed = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Fresh();
        WriteIni("ATKIS");
        const std::string large = LargeFile();
        ChooseFiles({large}, false);
        w->show();
        int closeAttempts = 0;
        bool visibleAfterClose = false;
        WatchStatus([&](const std::string&) {
            if (closeAttempts == 0 && w->iParsedFeatures >= kParsedBeforeCancel) {
                fake->answers.push_back(c.answer);
                ++closeAttempts;
                w->close();
                visibleAfterClose = w->isVisible();
            }
        });
        w->ToolButton3Click();
        ASSERT_EQ(closeAttempts, 1);
        // the window did not vanish under the running import
        EXPECT_TRUE(visibleAfterClose);
        ASSERT_EQ(fake->messages.size(), 1u);
        EXPECT_EQ(fake->messages[0].text,
                  "Ein Import läuft noch. Soll er abgebrochen und Kelpora beendet werden?");
        EXPECT_EQ(fake->messages[0].buttons, static_cast<unsigned>(mbYes | mbNo));
        EXPECT_EQ(fake->messages[0].defaultButton, mrNo);
        EXPECT_EQ(w->isVisible(), !c.closed);
        EXPECT_EQ(Lines().back(), c.ending);
        EXPECT_EQ(db->Scalar("SELECT count(*) FROM public.ax_objects"), c.objects);
        if (c.closed) {
            const auto lines = Lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), NotApplied(large)), 1);
            EXPECT_LT(w->iParsedFeatures, kBuildings);
        }
        ExpectCleanedUp();
        // outside a run the window closes without a question
        w->show();
        w->close();
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(fake->messages.size(), 1u);
    }
    QApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed);
}

// A cancel while the post-processing waits for another import's lock ends the wait at once: the file read
// before stays applied, no step runs, and the run ends cancelled, not with a failure.
TEST_F(Cancel, WhilePostProcessingWaitsForAnotherImportNoStepRuns) {
    Fresh();
    WriteIni("ALKIS");
    TracePostProcessing();
    // "Nachbearbeitung" alone: the run is the post-processing, and it waits from its start.
    db->Exec("SELECT pg_advisory_lock(" + kImportLockArguments + ")");
    ChooseFiles({}, true, "post");
    bool pressed = false;
    WatchStatus([&](const std::string&) {
        const auto lines = Lines();
        if (!pressed && std::find(lines.begin(), lines.end(), kWaiting) != lines.end()) {
            w->ToolButton4Click();
            pressed = true;
        }
    });
    w->ToolButton3Click();
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(TracedCalls().empty());
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), ": Import abgebrochen.");
    EXPECT_EQ(w->StatusText(0), "Import abgebrochen.");
    EXPECT_TRUE(fake->errors.empty());
    ExpectCleanedUp();

    // After a file: another import takes the lock between the file's commit and the post-processing.
    Fresh();
    WriteIni("ALKIS");
    TracePostProcessing();
    ChooseFiles({Real("bestand_bonn.xml")}, true);
    bool lockTaken = false;
    pressed = false;
    WatchStatus([&](const std::string&) {
        const auto lines = Lines();
        const auto seen = [&lines](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        // Another import takes the lock as soon as the file's transaction lets it go, before the
        // post-processing asks for it.
        if (!lockTaken && seen(": Temporäre Daten integrieren ..."))
            lockTaken = db->Scalar("SELECT pg_try_advisory_lock(" + kImportLockArguments + ")") == "t";
        if (lockTaken && !pressed && seen(kWaiting)) {
            w->ToolButton4Click();
            pressed = true;
        }
    });
    w->ToolButton3Click();
    ASSERT_TRUE(lockTaken);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM public.ax_objects"), "12");
    const auto after = Lines();
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const std::string& l) { return l.find("Fehler") != std::string::npos; }),
              0);
    ExpectCancelledRun();
}
