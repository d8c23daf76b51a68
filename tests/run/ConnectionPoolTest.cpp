// An import behind a connection pool in transaction mode (pgbouncer), which hands a client's statements
// to whichever server session is free between transactions: a run notices when its session is not its
// own and refuses to start or to go on; a run that had its session to itself leaves it clean for the
// next client.
#include <libpq-fe.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "PgBouncer.h"
#include "RunFixture.h"
#include "platform/db/ZDatabase.h"
#include "run/FileImport.h"
#include "writer/DbSupport.h"

namespace {

std::string Real(const char* name) {
    return TestDataDir() + "/" + name;
}

class ConnectionPool : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        pool = std::make_unique<TPgBouncer>();
        std::ofstream(dir.filePath("Kelpora.ini").toStdString())
            << "[Verbindung]\nServer=127.0.0.1\nPort=" << pool->Port() << "\nDatenbank=" << db->Name()
            << "\nUser=" << TTestDatabase::User() << "\nPasswort=" << TTestDatabase::Password()
            << "\n[Allgemein]\nSchema=ATKIS\n";
    }
    void TearDown() override {
        w->conn.reset();
        pool.reset(); // its server sessions go before the database does
        RunFixture::TearDown();
    }

    // Runs `sql` through the pool as a client of its own, which then goes.
    void ThroughThePool(const std::string& sql) {
        PGconn* c = PQconnectdb(pool->ConnInfo(db->Name()).c_str());
        ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
        PGresult* r = PQexec(c, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(c);
    }

    std::string ErrorRows() {
        return db->Scalar(
            std::string("SELECT coalesce(string_agg(beschreibung, '|' ORDER BY ctid), '') FROM logs "
                        "WHERE meldetyp = 1 AND ") +
            kNoDesignNote);
    }

    std::unique_ptr<TPgBouncer> pool;
};

// Two runs one after the other, each with its file: the first leaves its session as it found it (its
// prepared statements, its run number's lock and its mark gone), so the second, which the pool gives the
// same server session, prepares and stores everything as on a session of its own.
TEST_F(ConnectionPool, RunsOneAfterTheOtherStoreTheirFilesWhole) {
    for (const char* file : {"bestand_bonn.xml", "nba_bonn.xml"}) {
        SCOPED_TRACE(file);
        ChooseFiles({Real(file)}, false);
        w->ToolButton3Click();
        EXPECT_TRUE(fake->errors.empty()) << fake->errors[0];
        EXPECT_EQ(ErrorRows(), "");
        ASSERT_FALSE(Lines().empty());
        EXPECT_EQ(Lines().back(), ": Import abgeschlossen.");
    }
    EXPECT_EQ(db->Scalar("SELECT count(DISTINCT lfd_nr_umsetz) FROM logs"), "2");
    EXPECT_NE(db->Scalar("SELECT count(*) FROM public.ax_objects"), "0");
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM alkistemp.ax_objects"), "0");
}

// A session another client marked and left its statements in (a run killed behind the pool, say) is
// not taken: the run says why before anything is made (no run number, no row of logs, no file chosen).
TEST_F(ConnectionPool, ASessionAnotherClientLeftIsRefusedAtTheStart) {
    ThroughThePool(
        "SELECT set_config('kelpora.session', 'left-by-a-killed-run', false); PREPARE kz1 AS SELECT 1");
    ChooseFiles({Real("bestand_bonn.xml")}, false);
    w->ToolButton3Click();

    ASSERT_EQ(fake->errors.size(), 1u);
    const std::string& said = fake->errors[0];
    EXPECT_EQ(said.rfind("Der Import wird nicht begonnen: Die Sitzung (Server-Prozess ", 0), 0u) << said;
    EXPECT_NE(said.find(") wurde schon von einer anderen Verbindung in Anspruch genommen. "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(kSessionNotOwnCause), std::string::npos) << said;
    EXPECT_NE(std::find(Lines().begin(), Lines().end(), ": " + said), Lines().end());
    EXPECT_TRUE(fake->shownDialogs.empty());
    EXPECT_EQ(db->Scalar("SELECT to_regclass('public.logs') IS NULL"), "t"); // not even made
    EXPECT_FALSE(w->conn);
    EXPECT_FALSE(w->runBusy);
}

// The server session behind the run changes between the transactions of two files (here the server ends
// the one the pool had given the run; the pool takes another for its next transaction): the second file
// is not begun, the run ends there naming the cause, and the first file stays as it was stored.
TEST_F(ConnectionPool, ASessionThatChangesBetweenFilesEndsTheRunBeforeTheNextFile) {
    ChooseFiles({Real("bestand_bonn.xml"), Real("nba_bonn.xml")}, true);
    std::string afterFirst;
    int firstSession = 0;
    WatchStatus([&](const std::string& status) {
        if (firstSession != 0 || status.rfind("Lese Datei 2 von 2", 0) != 0)
            return;
        firstSession = w->conn->SessionPid();
        afterFirst = db->Scalar("SELECT count(*) FROM public.ax_objects");
        db->Exec("SELECT pg_terminate_backend(" + std::to_string(firstSession) + ", 10000)");
    });
    w->ToolButton3Click();
    ASSERT_NE(firstSession, 0);

    ASSERT_EQ(fake->errors.size(), 1u);
    const std::string& said = fake->errors[0];
    const std::string begins = "Die Datei " + Real("nba_bonn.xml") +
                               " wird nicht gelesen, der Import endet hier: Die Sitzung ist nicht mehr die "
                               "eigene (Server-Prozess ";
    EXPECT_EQ(said.rfind(begins, 0), 0u) << said;
    EXPECT_NE(said.find(" statt " + std::to_string(firstSession) + "). " + kSessionNotOwnCause),
              std::string::npos)
        << said;
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), ": " + said), lines.end());
    EXPECT_EQ(ErrorRows(), said);
    // Nothing of the second file, no post-processing, no report, no closing text.
    EXPECT_NE(afterFirst, "0");
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM public.ax_objects"), afterFirst);
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM alkistemp.ax_objects"), "0");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Erzeuge"), std::string::npos) << line;
        EXPECT_EQ(line.find("abgeschlossen"), std::string::npos) << line;
    }
    EXPECT_FALSE(w->conn);
    EXPECT_FALSE(w->oRunFiles);
}

// The server session behind the run changes while its post-processing ("Nachbearbeitung" alone) waits
// for another import's file (here the server ends the run's session during the wait, and the pool hands
// the lock's statement to another): the lock is not taken there, no step runs in a session that is not the
// run's, and the run ends naming the cause, said in logs through a session of its own.
TEST_F(ConnectionPool, ASessionThatChangesBeforeThePostProcessingRunsNoStep) {
    TracePostProcessing();
    db->Exec("SELECT pg_advisory_lock(" + std::to_string(kKelporaLockKey) + ", " +
             std::to_string(kImportLock) + ")"); // another import writes a file
    ChooseFiles({}, true, "post");
    int runSession = 0;
    WatchStatus([&](const std::string&) {
        const std::vector<std::string> lines = Lines();
        if (runSession != 0 || lines.empty() || lines.back() != std::string(": ") + kWaitingForImportText)
            return;
        runSession = w->conn->SessionPid();
        db->Exec("SELECT pg_terminate_backend(" + std::to_string(runSession) + ", 10000)");
        db->Exec("SELECT pg_advisory_unlock(" + std::to_string(kKelporaLockKey) + ", " +
                 std::to_string(kImportLock) + ")"); // that file is done
    });
    w->ToolButton3Click();
    ASSERT_NE(runSession, 0);

    EXPECT_EQ(TracedCalls(), std::vector<std::string>{});
    ASSERT_EQ(fake->errors.size(), 1u);
    const std::string& said = fake->errors[0];
    const std::string begins =
        "Die Nachbearbeitung wird nicht begonnen: Die Sitzung ist nicht mehr die eigene "
        "(Server-Prozess ";
    EXPECT_EQ(said.rfind(begins, 0), 0u) << said;
    EXPECT_NE(said.find(" statt " + std::to_string(runSession) + "). " + kSessionNotOwnCause),
              std::string::npos)
        << said;
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), ": " + said), lines.end());
    EXPECT_EQ(ErrorRows(), said);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Fehler beim Schreiben in die Log-Tabelle"), std::string::npos) << line;
    // No session keeps the import lock: the next import begins at once.
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND classid = " +
                         std::to_string(kKelporaLockKey) + " AND objid = " + std::to_string(kImportLock) +
                         " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())"),
              "0");
    EXPECT_FALSE(w->conn);
    EXPECT_FALSE(w->runBusy);
}

} // namespace
