// The post-processing sequence: one database function per step, each step reported, a failed step
// reported and passed over.
#include <string>
#include <vector>

#include "app/FormKelpora.h"
#include "app/IniFile.h"
#include "platform/db/ZDatabase.h"
#include "platform/shell/AppDir.h"
#include "run/FileImport.h"
#include "run/RunSupport.h"

namespace {

// The texts and the statement of one post-processing step: statusText goes to status panel 0,
// windowText to the log window after the time of day, and logText to a type-0 log row. sql is the
// statement the step runs. failureText and failurePrefix go to ReportFailure, with the exception's
// text appended to the prefix.
struct TPostStep {
    const char* statusText;
    const char* windowText;
    const char* logText;
    const char* sql;
    const char* failureText;
    const char* failurePrefix;
};

const TPostStep kUpdateUmsetzung{"Aktualisiere Umsetzungstabelle ... ",
                                 ": Aktualisiere Umsetzungstabelle...",
                                 "Aktualisiere Umsetzungstabelle ...",
                                 "SELECT fkt_umsetzung()",
                                 "Fehler beim Aktualisieren der Umsetzungstabelle",
                                 "Fehler beim Aktualisieren der Umsetzungstabelle - "};
const TPostStep kCreateIndizes{"Erzeuge Indizes ... ",
                               ": Erzeuge Indizes ...",
                               "Erzeuge Indizes ...",
                               "SELECT fkt_create_indizes()",
                               "Fehler beim Erzeugen der Indizes. ",
                               "Fehler beim Erzeugen der Indizes.  - "};
const TPostStep kAddGeometryColumns{"Bearbeite geometry_columns ... ",
                                    ": Bearbeite geometry_columns ...",
                                    "Bearbeite geometry_columns ... ",
                                    "SELECT fkt_add_geometry_column()",
                                    "Fehler beim Bearbeiten der Tabelle \"geometry_columns\". ",
                                    "Fehler beim Bearbeiten der Tabelle \"geometry_columns\".  - "};
// Its statement has the named parameters :srid and :path, which TransformGeometries binds itself,
// so this step is not run through RunSqlStep.
const TPostStep kTransformGeometries{"Transformiere Geometrien ... ",
                                     ": Transformiere Geometrien ...",
                                     "Transformiere Geometrien ... ",
                                     "SELECT * FROM fkt_transformprj(:srid, :path)",
                                     "Fehler beim Transformieren der Geometrien. ",
                                     "Fehler beim Transformieren der Geometrien\".  - "};
const TPostStep kNachbereitungAFIS{"Nachbereitung ... ",
                                   ": Nachbereitung ...",
                                   "Nachbereitung ...",
                                   "SELECT intoHoehenfestpunkte()",
                                   "Fehler bei der Nachbereitung. ",
                                   "Fehler bei der Nachbereitung.  - "};
const TPostStep kNachbereitungALK{"Nachbereitung ALKIS ... ",
                                  ": Nachbereitung ALKIS ...",
                                  "Nachbereitung ALKIS ...",
                                  "SELECT alkis_nachbearbeitung()",
                                  "Fehler bei der Nachbereitung der ALK-Daten ",
                                  "Fehler bei der Nachbereitung der ALK-Daten.  - "};
const TPostStep kAufbereitungALB{"Aufbereitung ALB ... ",
                                 ": Aufbereitung ALB ...",
                                 "Aufbereitung ALB ...",
                                 "SELECT alb_nachbearbeitung()",
                                 "Fehler bei der Aufbereitung ALB ",
                                 "Fehler bei der Aufbereitung ALB.  - "};

// The geometries the transformation could not take stay as they were; the others are transformed and
// stay transformed, so the step has failed for these alone, and says which they are.
std::string NotTransformedText(std::int32_t target, std::int64_t transformed, std::int64_t failed,
                               const std::string& firstIds, const std::string& firstFailure) {
    constexpr std::int64_t kIdsNamed = 10; // as many as the database function names
    std::string text = std::to_string(failed) + " von " + std::to_string(transformed + failed) +
                       " Geometrien lassen sich nicht nach SRID " + std::to_string(target) +
                       " transformieren und bleiben unverändert: " + firstIds;
    // Only the first kIdsNamed ids are in firstIds, so the rest are counted instead. For example,
    // target 25832, transformed 90 and failed 13 gives "13 von 103 Geometrien … nach SRID 25832 …:
    // <ids> und 3 weitere".
    if (failed > kIdsNamed)
        text += " und " + std::to_string(failed - kIdsNamed) + " weitere";
    return text + " (Grund bei der ersten: " + firstFailure + ")";
}

// A missing cmd becomes an EDatabaseError inside the step body, so RunStep reports it as that
// step's failure rather than dereferencing null.
TZQuery& Statement(const std::shared_ptr<TZQuery>& cmd) {
    if (!cmd)
        throw EDatabaseError("no database connection");
    return *cmd;
}

// Reports the step, then runs `body`; a failure of the body is reported and goes no further.
template <class TBody> void RunStep(TfrmKelpora& form, const TPostStep& step, TBody body) {
    // The step is announced before it runs, so a step that fails still appears in the status
    // panel, the window and the logs.
    ReportStep(form, step.statusText, step.windowText, step.logText);
    try {
        // Only exceptions derived from std::exception are caught and counted here; anything else
        // leaves RunStep and ends the whole sequence.
        WithServerWarnings(form, body);
    } catch (const std::exception& e) {
        ++form.iPostProcessingFailures;
        form.ReportFailure(step.failureText, step.failurePrefix + std::string(e.what()), e.what());
    }
}

void RunSqlStep(TfrmKelpora& form, const std::shared_ptr<TZQuery>& cmd, const TPostStep& step) {
    RunStep(form, step, [&] {
        TZQuery& q = Statement(cmd);
        // cmd is shared by every step, so its SQL is cleared first; otherwise the previous step's
        // statement would be run together with this one.
        q.SQL().Clear();
        q.SQL().Add(step.sql);
        q.ExecSQL();
    });
}

} // namespace

void TfrmKelpora::UpdateUmsetzung() {
    RunSqlStep(*this, cmd, kUpdateUmsetzung);
}

void TfrmKelpora::CreateIndizes() {
    RunSqlStep(*this, cmd, kCreateIndizes);
}

void TfrmKelpora::AddGeometryColumns() {
    RunSqlStep(*this, cmd, kAddGeometryColumns);
}

void TfrmKelpora::TransformGeometries() {
    // AFIS data is not transformed, and when the chosen target SRID already equals the database's
    // SRID there is nothing to transform; both cases skip the step without any report.
    if (sSchema == "AFIS")
        return;
    const std::int32_t target = SelectedTargetSRID();
    if (target == iSRIDDB)
        return;
    RunStep(*this, kTransformGeometries, [&] {
        // The ini file is read inside the body, so a failure to read it is reported as this step's
        // failure.
        const TIniFile ini(ApplicationFile("Kelpora.ini"));
        TZQuery& q = Statement(cmd);
        q.SetSQL(kTransformGeometries.sql);
        q.Prepare();
        TZParam& srid = q.ParamByName("srid");
        srid.SetDataType(TFieldType::ftInteger);
        srid.SetAsInteger(target);
        TZParam& path = q.ParamByName("path");
        path.SetDataType(TFieldType::ftString);
        // When the Transformation section has no Path31468 key, an empty string is bound as :path.
        path.SetValue(ini.ReadString("Transformation", "Path31468", ""));
        q.Open();
        // The counts and texts are read from the current row of the function's result.
        const std::int64_t failed = q.FieldByName("failed").AsInteger();
        // Geometries that were transformed stay transformed; throwing here only marks the step as
        // failed, and the message names the geometries that stayed as they were.
        if (failed > 0)
            throw EDatabaseError(NotTransformedText(target, q.FieldByName("transformed").AsInteger(), failed,
                                                    q.FieldByName("failed_ids").AsString(),
                                                    q.FieldByName("failure").AsString()));
    });
}

void TfrmKelpora::NachbereitungAFIS() {
    RunSqlStep(*this, cmd, kNachbereitungAFIS);
}

void TfrmKelpora::NachbereitungALKIS() {
    RunSqlStep(*this, cmd, kNachbereitungALK);
    // A connection lost during the ALKIS step leaves out the ALB step; otherwise it would only
    // start and fail again.
    if (!ConnectionLost())
        RunSqlStep(*this, cmd, kAufbereitungALB);
}

void TfrmKelpora::PostProcessing() {
    // The four shared steps always come first, in this order, and the schema's own step is added
    // last; at most one of AFIS and ALKIS matches sSchema.
    std::vector<void (TfrmKelpora::*)()> steps = {&TfrmKelpora::UpdateUmsetzung, &TfrmKelpora::CreateIndizes,
                                                  &TfrmKelpora::AddGeometryColumns,
                                                  &TfrmKelpora::TransformGeometries};
    if (sSchema == "AFIS")
        steps.push_back(&TfrmKelpora::NachbereitungAFIS);
    if (sSchema == "ALKIS")
        steps.push_back(&TfrmKelpora::NachbereitungALKIS);
    // Checked before the lock is taken, so a lost connection does not try for it.
    if (ConnectionLost())
        return;
    // When Held() is false, no step runs. The lock lives until PostProcessing returns, so it
    // covers every step in the loop.
    const TPostProcessingLock importLock(*this);
    if (!importLock.Held())
        return;
    for (const auto step : steps) {
        // The step that met the lost connection has said so once; the rest would start and fail alike.
        // A cancel during the post-processing leaves the steps not yet begun.
        if (ConnectionLost() || oCancelRequested)
            return;
        (this->*step)();
    }
}
