#include "run/FileImport.h"

#include <exception>
#include <string>

#include <libpq-fe.h>

#include "app/FormKelpora.h"
#include "model/DateTime.h"
#include "platform/db/ZDatabase.h"
#include "writer/DbSupport.h"

std::string ImportLockCall(const char* function) {
    return std::string("pg_catalog.") + function + "(" + std::to_string(kKelporaLockKey) + ", " +
           std::to_string(kImportLock) + ")";
}

std::string ImportLockSql(const char* function) {
    return "SELECT " + ImportLockCall(function);
}

namespace {
// Asks the server to end the statement the session is waiting for (a failure here only means the wait
// goes on until the statement ends by itself).
void CancelRunningStatement(TZConnection& conn) {
    PGcancel* cancel = PQgetCancel(conn.Handle());
    if (!cancel)
        return;
    char reason[256];
    PQcancel(cancel, reason, sizeof reason);
    PQfreeCancel(cancel);
}

} // namespace

void EndRunInSessionNotOwn(TfrmKelpora& form, const std::string& what, const ESessionNotOwn& e) {
    const std::string text = what + ": " + e.what() + ". " + kSessionNotOwnCause;
    form.AddLogLine(TfrmKelpora::TimeOfDay() + ": " + text);
    form.WriteLogRowsOnNewSession({{DateTimeToDbText(Now()), 1, text}});
    throw EDatabaseError(text);
}

const char* const kWaitingForImportText = "Warte auf einen anderen Import in diese Datenbank ...";
const char* const kWaitingFailedText = "Fehler beim Warten auf den anderen Import in diese Datenbank";

TFileImport::TFileImport(TfrmKelpora& f) : form(f) {
    TZConnection& conn = *SharedStatement(form.cmd).Connection();
    // Session settings made inside the transaction would go with a rollback: the import's are made first.
    form.TuneImportConnection();
    insertsBefore = form.obInserts.Lines();
    // Imports into one database follow one another file by file: two files replacing the same objects at
    // the same time would each close the versions the other cannot see yet. The lock is asked for in the
    // round trip that begins the transaction, so while no other import writes it costs nothing.
    const bool free = conn.BeginGuardedTransaction(ImportLockSql("pg_try_advisory_xact_lock")) == "t";
    if (!free) {
        // Said outside the file's transaction, so that its row is in logs at once, and shown before the
        // wait begins.
        conn.RollbackGuardedTransaction();
        form.LogAndWriteLog(0, kWaitingForImportText);
        form.ProcessMessages();
        conn.BeginGuardedTransaction();
    }
    open = true;
    form.heldLogRows = &logRows;
    if (!free) {
        bool cancelSent = false;
        try {
            // The window stays responsive while the other import's file is written, and a cancel does not
            // wait for that file.
            conn.ExecSimpleWaiting(ImportLockSql("pg_advisory_xact_lock"), [this, &conn, &cancelSent] {
                form.ProcessMessages();
                if (form.oCancelRequested && !cancelSent) {
                    cancelSent = true;
                    CancelRunningStatement(conn);
                }
            });
        } catch (const std::exception& e) {
            if (form.oCancelRequested) {
                RollBack();
                throw ERunCancelled();
            }
            // Waited too long (lock_timeout): the file ends as after any failure of the server, said once.
            if (!form.ServerFailed()) {
                RollBack();
                throw;
            }
            form.ReportFailure(kWaitingFailedText, e.what());
            return;
        }
    }
    if (form.oReferenzen) {
        // Known from the first feature on, the relation table lets every feature's relations travel with
        // it, in its place among the closings.
        try {
            form.EnsureIdRefsTable();
        } catch (const std::exception&) {
            // The first relation meets this again and reports it.
        }
    }
}

TFileImport::~TFileImport() {
    if (open)
        RollBack();
}

void TFileImport::End() {
    open = false;
    form.heldLogRows = nullptr;
    form.ResetFileCaches();
}

void TFileImport::Commit() {
    if (!open)
        return;
    try {
        SharedStatement(form.cmd).Connection()->CommitGuardedTransaction();
    } catch (const std::exception&) {
        RollBack();
        throw;
    }
    End();
}

void TFileImport::RollBack() {
    if (!open)
        return;
    if (form.conn)
        form.conn->RollbackGuardedTransaction();
    End();
    // What the file created is gone: the tables known to exist, the relation table and the settings made
    // inside it are found out again.
    form.oTableExistsIdRefs = false;
    form.tunedHandle = nullptr;
    form.obInserts.Clear();
    for (const std::string& line : insertsBefore)
        form.obInserts.Add(line);
    if (!form.ConnectionLost())
        for (const TLogRow& row : logRows)
            form.InsertLogRow(row.zeitpunkt, row.meldetyp, row.text);
}

TPostProcessingLock::TPostProcessingLock(TfrmKelpora& f) : form(f) {
    try {
        TZConnection& conn = *SharedStatement(form.cmd).Connection();
        // A lock of the session taken in a session that is not the run's (behind a pool in transaction
        // mode) would stay there after the run and stop every later import: it is taken in the run's
        // own session or not at all.
        if (conn.CallInOwnSession(ImportLockCall("pg_try_advisory_lock")) != "t") {
            form.LogAndWriteLog(0, kWaitingForImportText);
            form.ProcessMessages();
            // The window stays responsive while the other import's file is written, and a cancel does not
            // wait for that file.
            bool cancelSent = false;
            conn.CallInOwnSession(ImportLockCall("pg_advisory_lock"), [this, &conn, &cancelSent] {
                form.ProcessMessages();
                if (form.oCancelRequested && !cancelSent) {
                    cancelSent = true;
                    CancelRunningStatement(conn);
                }
            });
        }
        held = true;
    } catch (const ESessionNotOwn& e) {
        // Its statements and its run number are in the run's session, not in this one: the run ends here.
        ++form.iPostProcessingFailures;
        EndRunInSessionNotOwn(form, "Die Nachbearbeitung wird nicht begonnen", e);
    } catch (const std::exception& e) {
        // A cancelled run runs no step; the run's ending says so.
        if (form.oCancelRequested && !form.ConnectionLost())
            return;
        // Without the lock the steps could deadlock with the other import or derive from half of it: none
        // of them runs.
        ++form.iPostProcessingFailures;
        if (!form.ConnectionLost())
            form.ReportFailure(kWaitingFailedText, e.what());
        else
            form.ReportConnectionLost();
    }
}

TPostProcessingLock::~TPostProcessingLock() {
    if (!held || form.ConnectionLost())
        return;
    try {
        SharedStatement(form.cmd).Connection()->CallInOwnSession(ImportLockCall("pg_advisory_unlock"));
    } catch (const std::exception&) {
        // The session ends with the run, and the lock with it.
    }
}
