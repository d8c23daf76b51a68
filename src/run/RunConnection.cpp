// The connection of an import or overview run, made from Kelpora.ini, and the start of its run log.
#include <QDate>
#include <QLocale>
#include <string>
#include <vector>

#include "app/FormKelpora.h"
#include "app/FormOptionen.h"
#include "app/IniFile.h"
#include "model/Utils.h"
#include "platform/db/ZDatabase.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/xml/XmlDom.h"
#include "writer/DbSupport.h"

namespace {
// The parts of the prepared schema the database holds, one flag each.
std::vector<bool> PreparedParts(TZConnection& connection) {
    // PreparedPartsSql is expected to return a single row whose columns are booleans; only the
    // current row is read.
    TZQuery q(&connection);
    q.SetSQL(PreparedPartsSql());
    q.Open();
    std::vector<bool> present;
    // One flag per column, in column order; NotPreparedText interprets them by position.
    for (int i = 0; i < q.FieldCount(); ++i)
        present.push_back(q.Fields(i).AsBoolean());
    return present;
}

std::string PortText(int port) {
    // A port of -1 is shown as a phrase rather than as "Port -1".
    return port == -1 ? std::string("ohne gültigen Port") : "Port " + std::to_string(port);
}
} // namespace

void TfrmKelpora::OpenRunConnection() {
    // The flag is reset at the start of each run, before anything can fail.
    newSessionRowsFailed = false;
    try {
        conn->Connect();
    } catch (const std::exception& e) {
        // The server's or libpq's own text says what failed (wrong port, password, database, a server
        // that does not answer); the line around it says where the run tried to go.
        ReportFailureLines("Keine Verbindung zur Datenbank " + conn->Database + " auf dem Server " +
                               conn->HostName + " (" + PortText(conn->Port) + "):",
                           e.what());
        // The failure is rethrown after being reported, so the caller does not go on without a
        // connection.
        throw;
    }
    try {
        // Only ESessionNotOwn is turned into a logged EDatabaseError here; other exceptions pass
        // through unchanged.
        conn->ClaimSession();
    } catch (const ESessionNotOwn& e) {
        const std::string text =
            std::string("Der Import wird nicht begonnen: ") + e.what() + ". " + kSessionNotOwnCause;
        AddLogLine(TimeOfDay() + ": " + text);
        throw EDatabaseError(text);
    }
    // An empty text means every prepared part is present; otherwise the run stops with that text,
    // both in the log and in the exception.
    const std::string text = NotPreparedText(conn->Database, PreparedParts(*conn));
    if (!text.empty()) {
        AddLogLine(TimeOfDay() + ": " + text);
        throw EDatabaseError(text);
    }
}

std::shared_ptr<TZConnection> TfrmKelpora::CreateConnection(bool startRunLog) {
    std::string server, database, user, password, port;
    try {
        // Any exception while reading the ini file leads to the dialog and the connection form.
        // The function then returns nullptr, so callers must check the result before using it.
        const TIniFile ini(TForm2::IniFileName());
        server = ini.ReadString("Verbindung", "Server", "");
        database = ini.ReadString("Verbindung", "Datenbank", "");
        user = ini.ReadString("Verbindung", "User", "");
        password = ini.ReadString("Verbindung", "Passwort", "");
        port = ini.ReadString("Verbindung", "Port", "");
    } catch (const std::exception&) {
        Dialogs().MessageDlg(
            "Ini-Datei nicht gefunden!\r\nBitte geben Sie erst eine Datenbankverbindung ein!",
            TMsgDlgType::mtInformation, mbOK, mrOk);
        // The connection form is created on first need and reused afterwards.
        if (!Form2)
            Form2 = new TForm2(this);
        Form2->Execute();
        return nullptr;
    }

    try {
        TXmlNode root;
        // An existing run log has its children removed, so it holds only this run, beginning with
        // the date in the system's short format.
        if (startRunLog) {
            xmlDocLog->Active = true;
            root = xmlDocLog->Root();
            if (root.IsNull())
                root = xmlDocLog->CreateRoot("import");
            else
                root.RemoveChildren();
            const QString date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
            root.AddChild("date").AddText(date.toStdString());
        }
        auto connection = std::make_shared<TZConnection>();
        ConfigureImportConnection(*connection, {server, port, database, user, password});
        // Server and database are written only after the connection is configured, so a
        // configuration failure leaves only the date in the run log.
        if (startRunLog) {
            TXmlNode output = root.AddChild("output");
            output.AddChild("server").AddText(server);
            output.AddChild("database").AddText(database);
        }
        return connection;
    } catch (const std::exception&) {
        Dialogs().MessageDlg("Fehler beim Verbinden zur Datenbank.", TMsgDlgType::mtError, mbOK, mrOk);
        return nullptr;
    }
}
