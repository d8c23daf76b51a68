// Loading one NAS file: parse it into the staging schema, let the database integrate it, drop the
// caches that hold for one file only.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/FormKelpora.h"
#include "model/DateTime.h"
#include "parser/BrenkoSaxReader.h"
#include "platform/db/ZDatabase.h"
#include "platform/xml/XmlDom.h"
#include "run/FileImport.h"
#include "run/RunSupport.h"
#include "sax/SAX.h"
#include "writer/DbSupport.h"

namespace {
// The file name without folder and extension (only a dot of the name itself starts an extension).
std::string FileIdOf(const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}
// The file as the parser reads it, chunk by chunk: once the run is cancelled the next chunk is not read,
// so that a cancel takes effect inside a long file instead of after it.
class TCancellableInput : public TSAXInputSource {
public:
    TCancellableInput(const std::string& fileName, const TfrmKelpora& form)
        : TSAXInputSource(fileName), form(form) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        if (form.oCancelRequested)
            throw ERunCancelled();
        return TSAXInputSource::Read(buffer, count);
    }

private:
    const TfrmKelpora& form;
};

// Features in flight while a file is read, unless the caller chose a depth (or the reference way).
constexpr std::int32_t kImportPipelineDepth = 256;

class TImportPipeline {
public:
    explicit TImportPipeline(TfrmKelpora& f) : form(f), before(f.iPipelineDepth) {
        if (before == 0)
            form.iPipelineDepth = kImportPipelineDepth;
        form.StartPipelineFile();
        // The writer prepares each of its statements once and runs it for every feature: one plan for
        // the parameters' types serves them all, where the default plans the validity question anew for
        // every geometry. Only while the file is read; the integration plans as the server is set up.
        try {
            if (!form.conn || !form.conn->Connected())
                return;
            TZQuery q(form.conn.get());
            q.SetSQL("SELECT pg_catalog.current_setting('plan_cache_mode')");
            q.Open();
            const std::string mode = q.Fields(0).AsString();
            form.conn->SetSessionSetting("plan_cache_mode", "force_generic_plan");
            planCacheMode = mode;
        } catch (const std::exception&) {
            // Only a speed-up: the file is read all the same.
        }
    }
    ~TImportPipeline() {
        form.EndPipelineFile();
        form.iPipelineDepth = before;
        try {
            if (!planCacheMode.empty() && form.conn && form.conn->Connected())
                form.conn->SetSessionSetting("plan_cache_mode", planCacheMode);
        } catch (const std::exception&) {
            // A lost connection ends the run anyway.
        }
    }
    TImportPipeline(const TImportPipeline&) = delete;
    TImportPipeline& operator=(const TImportPipeline&) = delete;

private:
    TfrmKelpora& form;
    std::int32_t before;
    std::string planCacheMode;
};

// A lost connection ends the file with its one report and an error that ends the run: the rest of the
// file, its integration and every further file could only fail, one statement after the other.
void EndFileIfConnectionLost(TfrmKelpora& form) {
    if (!form.ConnectionLost())
        return;
    form.recordQueue.clear();
    form.queuedBytes = 0;
    form.ReportConnectionLost();
    throw EDatabaseError(kConnectionLostText);
}
// Said of every file that was rolled back after it had begun to be written.
void ReportNotApplied(TfrmKelpora& form, const std::string& fileName) {
    const std::string text =
        "Die Datei " + fileName + " wurde nicht übernommen: nichts von ihr ist in der Datenbank.";
    form.LogAndWriteLog(1, text);
}
// A cancelled file goes as a failed one goes: nothing of it stays. The run then ends (see the file loop).
void EndFileCancelled(TfrmKelpora& form, TFileImport& file, const std::string& fileName) {
    form.recordQueue.clear();
    form.queuedBytes = 0;
    form.FlushPendingFeatures();
    EndFileIfConnectionLost(form);
    file.RollBack();
    ReportNotApplied(form, fileName);
}
// Whether the run was cancelled before the file's commit; the file is then rolled back. A click that came
// while the server integrated the file is seen here.
bool EndFileIfCancelled(TfrmKelpora& form, TFileImport& file, const std::string& fileName) {
    form.ProcessMessages();
    if (!form.oCancelRequested)
        return false;
    EndFileCancelled(form, file, fileName);
    return true;
}
// Half a file would leave replaced objects without their new versions: all of it goes. The files after
// it are not read, since an update may build on it.
void EndFileNotApplied(TfrmKelpora& form, TFileImport& file, const std::string& fileName) {
    file.RollBack();
    ++form.iFilesNotRead;
    form.oFileNotApplied = true;
    ReportNotApplied(form, fileName);
}
// A failure of the server's resources or state (a full disk, no memory, a shutdown) ends the file at
// once, as a failed integration does: every further statement of it would fail the same way. It is said
// once (here, when no operation said it), and the run log rows go in after the rollback.
bool EndFileIfServerFailed(TfrmKelpora& form, TFileImport& file, const std::string& fileName) {
    if (!form.ServerFailed())
        return false;
    form.recordQueue.clear();
    form.queuedBytes = 0;
    const std::string failure = form.conn->ServerFailure()->what();
    if (form.FailureToBeSaid())
        form.ReportFailure("Fehler beim Import der Datei " + fileName, failure);
    EndFileNotApplied(form, file, fileName);
    return true;
}
// Why the parse of a file failed, inside the handler of that failure: the parse error shown, with its
// line and column, or the error the parse raised (a file that cannot be opened, say).
std::string ParseFailureReason(const TfrmKelpora& form) {
    if (!form.sParseErrorReason.empty())
        return form.sParseErrorReason;
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unbekannter Fehler";
    }
}
// How many versions of the file the integration filed as history because they began before versions
// stored already (a file that came out of the order of its versions); 0 when it cannot be told.
std::int64_t VersionsFiledAsHistory(TfrmKelpora& form) {
    try {
        TZQuery& q = SharedStatement(form.cmd);
        q.SQL().Clear();
        q.SQL().Add("SELECT pg_catalog.current_setting('kelpora.history_versions', true)");
        q.Open();
        const std::string count = q.Eof() ? std::string() : q.Fields(0).AsString();
        q.Close();
        return count.empty() ? 0 : std::stoll(count);
    } catch (const std::exception&) {
        return 0; // only a report; the file is integrated all the same
    }
}
// Said once a file, after its commit: what came older than the stored versions changed no current one.
void ReportVersionsFiledAsHistory(TfrmKelpora& form, std::int64_t count) {
    if (count <= 0)
        return;
    const std::string file = form.sFileID;
    form.LogAndWriteLog(0, count == 1
                               ? "1 Version der Datei " + file +
                                     " beginnt vor schon gespeicherten und wurde als Historie abgelegt."
                               : std::to_string(count) + " Versionen der Datei " + file +
                                     " beginnen vor schon gespeicherten und wurden als Historie "
                                     "abgelegt.");
}
} // namespace

void TfrmKelpora::LoadDoc(const std::string& fileName) {
    if (!ConnectionLost())
        connectionLostReported = false; // a connection made again may be lost again
    serverFailureReported = false;
    oFileNotApplied = false;
    sParseErrorReason.clear();
    sFileID = FileIdOf(fileName);
    // Released on every way out, also when the parse or the integration raises.
    const std::unique_ptr<TBrenkoSaxReader> parser = std::make_unique<TBrenkoSaxReader>(this);
    obFiles.push_back(std::make_unique<TPortionFile>(sFileID));
    parser->currPortion = obFiles.back().get();

    // Rolled back on every way out but its commit.
    std::optional<TFileImport> begun;
    try {
        begun.emplace(*this);
    } catch (const ERunCancelled&) {
        ReportNotApplied(*this, fileName); // cancelled while it waited for another import
        return;
    } catch (const ESessionNotOwn& e) {
        // Begun in a session that is not the run's, the file would write beside what the run prepared and
        // locked: it is not read, and the run ends here.
        ++iFilesNotRead;
        EndRunInSessionNotOwn(*this, "Die Datei " + fileName + " wird nicht gelesen, der Import endet hier",
                              e);
    } catch (...) {
        EndFileIfConnectionLost(*this);
        throw;
    }
    TFileImport& file = *begun;
    // The server ended the wait for another import: nothing of the file was read.
    if (EndFileIfServerFailed(*this, file, fileName))
        return;
    {
        // The features of the file go to the server without waiting for each answer (see WriteToDB);
        // all of them are answered and reported before the file counts as read, also when its parse fails.
        const TImportPipeline inFlight(*this);
        try {
            TCancellableInput input(fileName, *this);
            parser->FSAXReader->Parse(&input);
        } catch (const ERunCancelled&) {
            EndFileCancelled(*this, file, fileName);
            return;
        } catch (...) {
            FlushPendingFeatures();
            EndFileIfConnectionLost(*this);
            if (EndFileIfServerFailed(*this, file, fileName))
                return; // the reading of files ends as after a failed integration, not the run
            ReportFailure("Fehler beim Lesen der Datei " + fileName, ParseFailureReason(*this));
            file.RollBack();
            ReportNotApplied(*this, fileName);
            throw;
        }
        FlushPendingFeatures();
    }
    EndFileIfConnectionLost(*this);
    if (EndFileIfServerFailed(*this, file, fileName))
        return;
    if (parser->oGeoInfoDok7Form) {
        // Nothing in such a file is read; an import that looks like any other would leave the user
        // believing it was.
        file.RollBack();
        ++iFilesNotRead;
        const std::string text =
            "Die Datei " + fileName +
            " hat die Form der GeoInfoDok 7 (wfs:member, fes:ResourceId), die nicht gelesen wird.";
        LogAndWriteLog(1, text);
        return;
    }
    if (parser->oNoNasData) {
        // An exception report of a WFS, or any other XML: the parser took nothing of it.
        file.RollBack();
        ++iFilesNotRead;
        const std::string text = "Die Datei " + fileName + " enthält keine NAS-Daten (" + parser->sNoNasData +
                                 ") und wird nicht gelesen.";
        LogAndWriteLog(1, text);
        return;
    }
    if (EndFileIfCancelled(*this, file, fileName))
        return; // not integrated for nothing
    bool applied = IntegrateTempData();
    EndFileIfConnectionLost(*this);
    if (applied && EndFileIfCancelled(*this, file, fileName))
        return;
    std::int64_t filedAsHistory = 0;
    if (applied) {
        filedAsHistory = VersionsFiledAsHistory(*this);
        try {
            file.Commit();
        } catch (const std::exception& e) {
            EndFileIfConnectionLost(*this);
            ReportFailure("Fehler beim Übernehmen der Datei", e.what());
            applied = false;
        }
    }
    if (!applied)
        EndFileNotApplied(*this, file, fileName);
    else
        ReportVersionsFiledAsHistory(*this, filedAsHistory);
}

void TfrmKelpora::ResetFileCaches() {
    obParseTable.reset();
    if (obTables)
        obTables->Clear();
    closingTables.clear();
    stagedRelationsIndexed = false;
    stagedObjects.Clear();
    stagedTargets.Clear();
}

bool TfrmKelpora::IntegrateTempData() {
    const std::string step = "Temporäre Daten integrieren ...";
    SetStatusText(0, step + " ");
    SetStatusText(2, "");
    LogAndWriteLog(0, step);
    try {
        TZQuery& q = SharedStatement(cmd);
        q.SQL().Clear();
        q.SQL().Add("SELECT temp2alkis()");
        WithServerWarnings(*this, [&q] { q.ExecSQL(); });
        return true;
    } catch (const std::exception& e) {
        ReportFailure("Fehler beim Integrieren der temporären Daten  ",
                      std::string("Fehler beim Integrieren der temporären Daten.  - ") + e.what(), e.what());
        return false;
    }
}
