// The run's report: the run log completed with the inserted objects and the loaded files, saved as
// tmp.xml, turned into log.html by Kelpora.XSL and kept in the logs table; and the overview command that
// shows the stored report of the current run.
#include <filesystem>
#include <fstream>

#include "app/FormKelpora.h"
#include "model/Utils.h"
#include "platform/db/ZDatabase.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/shell/AppDir.h"
#include "platform/xml/XmlDom.h"

const char* const kNoRunYetText =
    "Es gibt noch keine Übersicht: seit dem Start von Kelpora wurde kein Import ausgeführt.";

namespace {
const char* const kReportFailure = "Fehler beim Erzeugen der Log-Datei";

void AddBody(TXmlNode root, const TStringList& inserts,
             const std::vector<std::unique_ptr<TPortionFile>>& files) {
    TXmlNode objects = root.AddChild("objects");
    for (int i = 0; i < inserts.Count(); ++i)
        objects.AddChild(inserts.Names(i)).AddText(inserts.ValueFromIndex(i));
    TXmlNode list = root.AddChild("files");
    for (const auto& f : files) {
        TXmlNode file = list.AddChild("file");
        file.SetAttribute("typ", f->typ);
        file.SetAttribute("antragsnr", f->antragsnr);
        file.SetAttribute("koordrefsys", f->koordRefSys);
        file.AddChild("name").AddText(f->name);
        file.AddChild("lfdNr").AddText(f->lfdNr);
        file.AddChild("portionen").AddText(f->anzPort);
    }
}
} // namespace

void TfrmKelpora::CreateRunReport() {
    // Every failure, also of saving and reloading the run log, is reported and the run completes.
    try {
        TXmlNode root = xmlDocLog->Root();
        if (root.IsNull())
            root = xmlDocLog->CreateRoot("import");
        AddBody(root, obInserts, obFiles);
        const std::string tmpFile = ApplicationFile("tmp.xml");
        xmlDocLog->SaveFile(tmpFile);
        xmlDocLog = TXmlDocument::LoadFile(tmpFile); // kept only when it loads again

        xmlDocLog->Active = false;
        const std::string styleSheet = ApplicationFile("Kelpora.XSL");
        xmlDocLog->Active = true;
        const std::string output = XSLPageProducer1->Transform(*xmlDocLog, styleSheet);
        const auto report = TXmlDocument::LoadXml(output);
        report->SaveFile(ApplicationFile("log.html"));
        WriteLog(2, report->Xml());
    } catch (const std::exception& e) {
        ReportFailure(kReportFailure, e.what());
    }
    xmlDocLog->Active = false;
}

namespace {
// Removes a file of the temporary folder when it is there (a failure leaves it to the system's clean-up).
void RemoveTempFile(const std::string& path) {
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove(path, ignored);
}
} // namespace

void TfrmKelpora::RemoveOverviewFile() {
    RemoveTempFile(overviewFile);
    overviewFile.clear();
}

void TfrmKelpora::ToolButton5Click() {
    if (oRunFiles || runBusy)
        return;
    if (iLfdNrUmsetzung == 0) {
        // No run of this program yet: an empty page would say nothing.
        Dialogs().MessageDlg(kNoRunYetText, TMsgDlgType::mtInformation, mbOK, mrOk);
        return;
    }
    runBusy = true;
    try {
        TStringList lines;
        conn = CreateConnection(true);
        if (conn) {
            if (!conn->Connected())
                conn->Connect();
            {
                TZQuery query(conn.get());
                query.SetSQL("select beschreibung from logs where lfd_nr_umsetz=" +
                             std::to_string(iLfdNrUmsetzung) + " AND meldetyp=2");
                query.Open();
                for (query.First(); !query.Eof(); query.Next())
                    lines.Add(query.FieldByName("beschreibung").AsString());
            }
            if (lines.Count() == 0)
                Dialogs().MessageDlg(NoReportText(iLfdNrUmsetzung), TMsgDlgType::mtInformation, mbOK, mrOk);
            else
                ShowOverviewPage(lines);
        }
    } catch (const std::exception& e) {
        ReportFailure("Fehler beim Anzeigen der Übersicht", e.what());
    }
    if (conn) {
        try {
            if (conn->Connected())
                conn->Disconnect();
        } catch (...) {
            // released all the same
        }
        conn.reset();
    }
    runBusy = false;
}

void TfrmKelpora::ShowOverviewPage(const TStringList& lines) {
    // The platform reserves a name (as an empty .tmp file); the page is that name with ".html". Only the
    // page of the last click is kept, for the browser that shows it; it goes with the next click and with
    // the window, and the reserved .tmp at once.
    const std::string tempFile = GetTempFileNameStr(GetTempPathStr(), "ZOQ", 0);
    if (tempFile.empty())
        throw std::runtime_error("no temporary file");
    RemoveTempFile(tempFile);
    RemoveOverviewFile();
    const std::string overview = std::filesystem::path(tempFile).replace_extension(".html").string();
    std::ofstream out(overview, std::ios::binary | std::ios::trunc);
    out << lines.Text();
    out.close();
    if (!out) {
        RemoveTempFile(overview);
        throw std::runtime_error(overview + ": cannot be written");
    }
    overviewFile = overview;
    Dialogs().ShellOpen(overview);
}

std::string NoReportText(std::int32_t run) {
    return "Zum letzten Import (Nr. " + std::to_string(run) + ") gibt es keine Übersicht.";
}
