/*
 * Shadows st_geomfromtext with a function in its own schema, which is put first on the database's
 * search path. The first call to that function anywhere in the database waits on a shared advisory
 * lock that the holder connection keeps exclusively. A watcher thread polls pg_stat_activity for
 * the waiting backend, stops it with SIGSTOP, records its pid and releases the lock. The
 * destructor ends the watcher, resumes and terminates the stopped backend, and removes the
 * function, sequence and schema.
 */
#include "StoppedQuestionSession.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {
constexpr const char* kHoldKey = "4711042";

// Returns the first column of the first row as text, or an empty string on an error, no rows or a
// null; the watcher reads an empty result as no waiting backend.
std::string Scalar(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    std::string value;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
        value = PQgetvalue(r, 0, 0);
    PQclear(r);
    return value;
}
} // namespace

TStoppedQuestionSession::TStoppedQuestionSession(TTestDatabase& database)
    : db(database), holder(PQconnectdb(database.ConnInfo().c_str()), &PQfinish) {
    // The arc questions name ST_GeomFromText unqualified: a function of that name earlier on the search
    // path waits for the lock on its first call, the first arc question (the run's own session reads
    // the answers to a record's questions before it writes the record).
    db.Exec("CREATE SCHEMA IF NOT EXISTS kelpora_hold");
    // A sequence is shared by all sessions, so only the first call in the database gets nextval 1
    // and waits; every later call goes straight to public.st_geomfromtext.
    db.Exec("CREATE SEQUENCE kelpora_hold.calls");
    db.Exec(
        std::string("CREATE OR REPLACE FUNCTION kelpora_hold.st_geomfromtext(text) RETURNS public.geometry "
                    "LANGUAGE plpgsql AS $$ BEGIN IF nextval('kelpora_hold.calls') = 1 THEN "
                    "PERFORM pg_advisory_lock_shared(") +
        kHoldKey + "); PERFORM pg_advisory_unlock_shared(" + kHoldKey +
        "); END IF; RETURN public.st_geomfromtext($1); END $$");
    db.Exec("ALTER DATABASE \"" + db.Name() + "\" SET search_path = kelpora_hold, \"$user\", public");
    EXPECT_EQ(PQstatus(holder.get()), CONNECTION_OK);
    EXPECT_EQ(Scalar(holder.get(), std::string("SELECT 'held' FROM pg_advisory_lock(") + kHoldKey + ")"),
              "held");
    watcher = std::thread([this] {
        PGconn* h = holder.get();
        while (!done.load()) {
            const std::string pid =
                Scalar(h, "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                          "wait_event_type = 'Lock' AND wait_event = 'advisory' LIMIT 1");
            if (!pid.empty()) {
                const int p = std::atoi(pid.c_str());
                if (kill(p, SIGSTOP) == 0)
                    stopped.store(p);
                Scalar(h, std::string("SELECT pg_advisory_unlock(") + kHoldKey + ")");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

TStoppedQuestionSession::~TStoppedQuestionSession() {
    done.store(true);
    watcher.join();
    if (const int p = stopped.load()) {
        // SIGCONT comes first because a stopped process cannot act on the termination request.
        kill(p, SIGCONT);
        Scalar(holder.get(), "SELECT pg_terminate_backend(" + std::to_string(p) + ")::text");
    }
    holder.reset();
    db.Exec("ALTER DATABASE \"" + db.Name() + "\" RESET search_path");
    db.Exec("DROP FUNCTION kelpora_hold.st_geomfromtext(text)");
    db.Exec("DROP SEQUENCE kelpora_hold.calls");
    // The schema is dropped last and without CASCADE, so the function and the sequence must
    // already be gone.
    db.Exec("DROP SCHEMA kelpora_hold");
}
