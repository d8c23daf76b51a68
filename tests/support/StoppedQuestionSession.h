#pragma once
// A server process of the arc question session that stops before its first answer, as one left waiting
// for a sync point behind a pool in transaction mode: its first question waits for a lock this helper
// holds until it has stopped that process (SIGSTOP); the run's own session never waits for it.
#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <thread>

#include "TestDatabase.h"

class TStoppedQuestionSession {
public:
    // Set up before the run connects; the database's sessions see the holding function from then on.
    explicit TStoppedQuestionSession(TTestDatabase& db);
    // Lets the stopped process go on and ends it, and takes the holding function away.
    ~TStoppedQuestionSession();
    // The process stopped, 0 while none is.
    int StoppedPid() const { return stopped.load(); }

private:
    TTestDatabase& db;
    std::unique_ptr<PGconn, decltype(&PQfinish)> holder;
    std::atomic<int> stopped{0};
    std::atomic<bool> done{false};
    std::thread watcher;
};
