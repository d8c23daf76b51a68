// The connection of an import or overview run, made from Kelpora.ini, and the start of its run log.
#include <QDate>
#include <QLocale>

#include "app/FormKelpora.h"
#include "app/FormOptionen.h"
#include "app/IniFile.h"
#include "model/Utils.h"
#include "platform/db/ZDatabase.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/xml/XmlDom.h"

std::shared_ptr<TZConnection> TfrmKelpora::CreateConnection(bool startRunLog) {
    std::string server, database, user, password, port;
    try {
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
        if (!Form2)
            Form2 = new TForm2(this);
        Form2->Execute();
        return nullptr;
    }

    try {
        TXmlNode root;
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
