#pragma once
// The life of one NAS file in the database: begun, staged, closed, integrated, then committed or rolled
// back as a whole. Everything the file does (its staged rows, the versions and relations it closes, the
// tables it creates, its statistics and quality data, its integration) shares one transaction, so a file
// is applied whole or not at all: after a parse error, a failed integration, a lost connection or a killed
// program the database is as it was before the file, and importing the file again gives what one clean
// import gives. Features that fail one by one cost only themselves (see TZConnection's guarded
// transaction). The rows of the run log the file wrote stay, also when the file is rolled back.
#include <stdexcept>
#include <string>
#include <vector>

#include "app/FormKelpora.h"
#include "platform/db/ZDatabase.h"

// Raised where a file's work notices the run's cancel (the next chunk the parser would read, the wait for
// another import): the file then ends as a failed file ends, rolled back whole.
class ERunCancelled : public std::runtime_error {
public:
    ERunCancelled() : std::runtime_error("Import abgebrochen.") {}
};

// The log line of a file that waits for another import into its database, and the report when the
// server ends the wait (lock_timeout).
extern const char* const kWaitingForImportText;
extern const char* const kWaitingFailedText;

// The statement that calls the server's advisory lock function `function` (pg_advisory_xact_lock,
// pg_try_advisory_lock, ...) on the import lock.
std::string ImportLockSql(const char* function);
// That call alone, as an SQL expression.
std::string ImportLockCall(const char* function);

// Ends the run where `e` found its session not the run's own: "`what`: " and the reason with its likely
// cause in the log window and, through a session of its own, in logs (the run's statements are not in
// this session), then raised as EDatabaseError for the error display.
[[noreturn]] void EndRunInSessionNotOwn(TfrmKelpora& form, const std::string& what, const ESessionNotOwn& e);

// The post-processing of a run holds the import lock from its first step to its last (at the level of the
// session, as its steps commit one by one): a file of another run never writes between its steps, and it
// never meets one half-way, where both would take the same tables in opposite order and deadlock. While
// another import holds the lock it waits and says so, as a file does.
class TPostProcessingLock {
public:
    // Takes the lock, waiting while another import holds it. A wait the server ends (lock_timeout) is
    // reported as a failure of the post-processing; Held() then says false. The lock is taken in the run's
    // own session alone: where a pool handed the statement to another session, nothing is taken there,
    // the post-processing is said not begun and EDatabaseError ends the run.
    explicit TPostProcessingLock(TfrmKelpora& form);
    // Lets the lock go (the server lets it go with a lost session anyway).
    ~TPostProcessingLock();
    TPostProcessingLock(const TPostProcessingLock&) = delete;
    TPostProcessingLock& operator=(const TPostProcessingLock&) = delete;
    bool Held() const { return held; }

private:
    TfrmKelpora& form;
    bool held = false;
};

class TFileImport {
public:
    // Begins the file's transaction and takes the import lock (kImportLock), waiting, with its log line,
    // while another import holds it; throws EDatabaseError when the transaction cannot be begun. A wait
    // the server ends is reported, and leaves the transaction with its ServerFailure. A cancel of the run
    // ends the wait at once: the transaction is rolled back and ERunCancelled raised.
    explicit TFileImport(TfrmKelpora& form);
    // Rolls back what was not committed.
    ~TFileImport();
    TFileImport(const TFileImport&) = delete;
    TFileImport& operator=(const TFileImport&) = delete;

    // Makes the file's changes the database's. Throws EDatabaseError when the server refuses; the file
    // is rolled back then.
    void Commit();
    // Nothing of the file stays but its run log rows; the window's per-file caches and counts are those
    // of before the file.
    void RollBack();

private:
    void End();

    TfrmKelpora& form;
    std::vector<std::string> insertsBefore;
    std::vector<TLogRow> logRows;
    bool open = false;
};
