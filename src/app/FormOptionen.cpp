/*
 * Implements the options dialog where the user edits the database connection and the data schema
 * kept in Kelpora.ini, saves them, and tests them. Every opening reloads the fields from the file,
 * and Speichern writes them back. The test builds the same libpq connection string the import
 * uses, then checks that the database holds the prepared schema and that the named ODBC driver
 * connects. That work runs on a worker thread while the window keeps processing events. The
 * toolbar handler creates one dialog on its first click and reuses it afterwards.
 */
#include "app/FormOptionen.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <future>
#include <iterator>
#include <libpq-fe.h>

#include "app/FormKelpora.h"
#include "app/IniFile.h"
#include "app/OdbcConnection.h"
#include "model/Utils.h"
#include "platform/db/ZDatabase.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/shell/AppDir.h"

// Created on the first ToolButton2Click with the main form as parent, then kept so later openings
// reuse the same dialog.
TForm2* Form2 = nullptr;

namespace {
// The order matches the radio buttons and the indexes used by SetSchemaItemIndex and
// SchemaItemText, so index 0 (ATKIS) is the fallback.
const char* const kSchemaItems[] = {"ATKIS", "AFIS", "ALKIS"};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string S(const QLineEdit* e) {
    return e->text().toStdString();
}

// What a prepared database holds that a run reads before anything else: PostGIS, the staging schema and
// the configuration tables (names without schema as the run reads them, through the search path).
struct TPreparedPart {
    // An SQL expression that yields NULL when the part is absent, because the to_reg* functions
    // return NULL for unknown names instead of raising an error.
    const char* test;
    const char* name;
};
// PreparedPartsSql emits one column per entry in this order, and NotPreparedText reads present[i]
// by the same index, so both depend on this order.
constexpr TPreparedPart kPreparedParts[] = {
    {"pg_catalog.to_regtype('geometry')", "PostGIS (der Typ geometry)"},
    {"pg_catalog.to_regnamespace('alkistemp')", "das Schema alkistemp"},
    {"pg_catalog.to_regclass('parse')", "die Tabelle parse"},
    {"pg_catalog.to_regclass('modellarten')", "die Tabelle modellarten"},
    {"pg_catalog.to_regclass('parserelations')", "die Tabelle parserelations"},
    {"pg_catalog.to_regclass('crs')", "die Tabelle crs"},
};

// Opens a connection with libpq's `conninfo` and closes it again: empty when it was made, otherwise
// libpq's reason. Touches nothing but libpq, so that it can run beside the window.
std::string TryConnect(const std::string& conninfo) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    // PQconnectdb returns null only when it cannot allocate the connection object.
    if (!c)
        return "out of memory";
    std::string reason;
    if (PQstatus(c) != CONNECTION_OK) {
        reason = PQerrorMessage(c);
        // Trailing newlines and blanks are trimmed so the reason fits the tooltip and the message
        // text.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        if (reason.empty())
            reason = "connection failed";
    } else {
        // The import refuses a database without the prepared schema: so does the test.
        PGresult* r = PQexec(c, PreparedPartsSql().c_str());
        // Expects one row whose columns line up with kPreparedParts; booleans arrive as the text
        // "t" or "f".
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
            std::vector<bool> present;
            for (int i = 0; i < PQnfields(r); ++i)
                present.push_back(std::string(PQgetvalue(r, 0, i)) == "t");
            // Empty when every part is present, so a fully prepared database counts as success.
            reason = NotPreparedText(PQdb(c), present);
        } else {
            reason = PQresultErrorMessage(r);
        }
        PQclear(r);
    }
    // The connection must be freed even when it failed to open.
    PQfinish(c);
    return reason;
}
} // namespace

std::string PreparedPartsSql() {
    std::string sql;
    for (const TPreparedPart& part : kPreparedParts)
        sql += std::string(sql.empty() ? "SELECT " : ", ") + part.test + " IS NOT NULL";
    return sql;
}

std::string NotPreparedText(const std::string& database, const std::vector<bool>& present) {
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < std::size(kPreparedParts); ++i)
        if (i >= present.size() || !present[i])
            missing.push_back(kPreparedParts[i].name);
    if (missing.empty())
        return {};
    std::string phrase;
    for (std::size_t i = 0; i < missing.size(); ++i)
        phrase += (i == 0 ? "" : i + 1 == missing.size() ? " und " : ", ") + missing[i];
    // The verb agrees with the count: "fehlt" for one missing part, "fehlen" for several.
    return "Die Datenbank " + database + " ist nicht für Kelpora vorbereitet: " + phrase +
           (missing.size() == 1 ? " fehlt" : " fehlen") + "; install.sql aus db/ einspielen.";
}

void ConfigureImportConnection(TZConnection& connection, const TConnectionSettings& s) {
    connection.Protocol = "postgresql";
    connection.HostName = s.server;
    connection.Port = SafeStrToInt(s.port);
    connection.Database = s.database;
    connection.User = s.user;
    connection.Password = s.password;
    // The settings are all there is: nothing blank is filled from the environment, and a blank server,
    // database or user fails the opening with its own message instead of landing elsewhere.
    connection.EnvironmentDefaults = false;
    // A server that accepts the connection and never answers must not hold the window for ever.
    connection.Properties.SetValue("connect_timeout", std::to_string(kConnectTimeoutSeconds));
}

TForm2::TForm2(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setWindowTitle(QStringLiteral("Optionen"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    // The size is fixed because every child is placed by absolute geometry.
    setFixedSize(331, 292);

    rgSchema = new QGroupBox(QStringLiteral("Daten importieren aus"), this);
    rgSchema->setGeometry(8, 4, 315, 48);
    auto* row = new QHBoxLayout(rgSchema);
    row->setContentsMargins(8, 2, 8, 4);
    // The group makes the three radio buttons mutually exclusive, so at most one schema is
    // checked.
    auto* group = new QButtonGroup(rgSchema);
    for (const char* item : kSchemaItems) {
        auto* b = new QRadioButton(QString::fromLatin1(item), rgSchema);
        row->addWidget(b);
        group->addButton(b);
        rgSchemaItems.push_back(b);
    }

    GroupBox1 = new QGroupBox(QStringLiteral("Verbindung zur PostGIS-Datenbank"), this);
    GroupBox1->setGeometry(8, 56, 315, 200);
    // The label sits 3 pixels lower than the edit so their texts line up; setBuddy ties the
    // caption to its field.
    auto addField = [this](const char* caption, int top, QLabel*& label, QLineEdit*& edit) {
        label = new QLabel(QString::fromUtf8(caption), GroupBox1);
        label->setGeometry(12, top + 3, 80, 16);
        edit = new QLineEdit(GroupBox1);
        edit->setGeometry(96, top, 205, 21);
        label->setBuddy(edit);
    };
    addField("Treibername:", 20, Label6, tbDriver);
    addField("Server:", 44, Label1, tbServer);
    addField("Port:", 68, Label2, tbPort);
    addField("Datenbank:", 92, Label3, tbDatenbank);
    addField("Benutzer:", 116, Label4, tbUser);
    addField("Passwort:", 140, Label5, tbPasswort); // shown as typed, as the file holds it

    btnTest = new QPushButton(QStringLiteral("&Test"), GroupBox1);
    btnTest->setGeometry(12, 168, 75, 25);
    lblVerbindung = new QLabel(QStringLiteral("nicht verbunden"), GroupBox1);
    lblVerbindung->setGeometry(96, 172, 205, 16);
    btnSpeichern = new QPushButton(QStringLiteral("&Speichern"), this);
    btnSpeichern->setGeometry(167, 262, 75, 25);
    btnBeenden = new QPushButton(QStringLiteral("&Beenden"), this);
    btnBeenden->setGeometry(248, 262, 75, 25);
    // None of the buttons is a default, so pressing Enter in a line edit triggers none of them.
    for (auto* b : {btnTest, btnSpeichern, btnBeenden}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // Indexing 0 to 2 relies on kSchemaItems having three entries; the tab order follows the
    // visual order from top to bottom.
    QWidget* order[] = {rgSchemaItems[0], rgSchemaItems[1], rgSchemaItems[2], tbDriver,
                        tbServer,         tbPort,           tbDatenbank,      tbUser,
                        tbPasswort,       btnTest,          btnSpeichern,     btnBeenden};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(); });
    connect(btnSpeichern, &QPushButton::clicked, this, [this] { btnSpeichernClick(); });
    connect(btnBeenden, &QPushButton::clicked, this, [this] { btnBeendenClick(); });
}

std::string TForm2::IniFileName() {
    return ApplicationFile("Kelpora.ini");
}

int TForm2::SchemaItemIndex() const {
    for (std::size_t i = 0; i < rgSchemaItems.size(); ++i)
        if (rgSchemaItems[i]->isChecked())
            return static_cast<int>(i);
    // -1 means nothing is checked, and SchemaItemText then yields an empty string, which Speichern
    // writes as the schema.
    return -1;
}

void TForm2::SetSchemaItemIndex(int index) {
    // An index out of range is ignored and the current selection stays.
    if (index >= 0 && index < static_cast<int>(rgSchemaItems.size()))
        rgSchemaItems[static_cast<std::size_t>(index)]->setChecked(true);
}

std::string TForm2::SchemaItemText() const {
    const int i = SchemaItemIndex();
    return i < 0 ? std::string() : kSchemaItems[i];
}

int TForm2::Execute() {
    // The fields are reloaded from the file on every opening, so edits that were not saved are
    // dropped.
    FormShow();
    return Dialogs().ShowModal(*this);
}

void TForm2::FormShow() {
    try {
        const TIniFile ini(IniFileName());
        tbDriver->setText(Q(ini.ReadString("Verbindung", "Driver", "PostgreSQL Unicode")));
        tbServer->setText(Q(ini.ReadString("Verbindung", "Server", "")));
        tbDatenbank->setText(Q(ini.ReadString("Verbindung", "Datenbank", "")));
        tbUser->setText(Q(ini.ReadString("Verbindung", "User", "")));
        tbPasswort->setText(Q(ini.ReadString("Verbindung", "Passwort", "")));
        tbPort->setText(Q(ini.ReadString("Verbindung", "Port", "")));
        const std::string schema = ini.ReadString("Allgemein", "Schema", "ATKIS");
        // A missing or unknown value falls back to ATKIS (index 0).
        SetSchemaItemIndex(schema == "AFIS" ? 1 : schema == "ALKIS" ? 2 : 0);
    } catch (const std::exception&) {
        // The fields filled before the throw keep their new values; the others keep whatever they
        // held.
        Dialogs().MessageDlg("Fehler beim Lesen der Verbindungsdaten aus der ini-Datei.",
                             TMsgDlgType::mtError, mbOK, mrOk);
    }
}

void TForm2::btnSpeichernClick() {
    try {
        TIniFile ini(IniFileName());
        ini.WriteString("Verbindung", "Driver", S(tbDriver));
        ini.WriteString("Verbindung", "Server", S(tbServer));
        ini.WriteString("Verbindung", "Datenbank", S(tbDatenbank));
        ini.WriteString("Verbindung", "User", S(tbUser));
        ini.WriteString("Verbindung", "Passwort", S(tbPasswort));
        ini.WriteString("Verbindung", "Port", S(tbPort));
        ini.WriteString("Allgemein", "Schema", SchemaItemText());
        ini.UpdateFile();
    } catch (const std::exception&) {
        Dialogs().MessageDlg("Fehler beim Schreiben der Verbindungsdaten in die ini-Datei.",
                             TMsgDlgType::mtError, mbOK, mrOk);
    }
}

void TForm2::btnTestClick() {
    // What the import will meet: the same values, the same checks, the same timeout, no PG* variables.
    // Only when that connects is the named ODBC driver asked too.
    const TConnectionSettings settings{S(tbServer), S(tbPort), S(tbDatenbank), S(tbUser), S(tbPasswort)};
    const TOdbcSettings odbc{S(tbDriver), S(tbServer), S(tbPort), S(tbDatenbank), S(tbUser), S(tbPasswort)};
    std::string conninfo, reason;
    try {
        TZConnection connection;
        ConfigureImportConnection(connection, settings);
        // A throw while building the string becomes the failure reason, and no connection attempt
        // is made.
        conninfo = connection.ConnectionString();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (reason.empty()) {
        // The attempt runs beside the window, which shows that it waits and stays responsive (up to the
        // connect timeout when the server does not answer).
        lblVerbindung->setPalette(palette());
        lblVerbindung->setText(QStringLiteral("Verbindung wird geprüft ..."));
        lblVerbindung->setToolTip(QString());
        // Disabled because the processEvents loop below would otherwise let a second click start
        // another test re-entrantly.
        btnTest->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The lambda captures plain copies, so the worker thread never touches a widget.
        auto attempt = std::async(std::launch::async, [conninfo, odbc] {
            std::string failure = TryConnect(conninfo);
            // ODBC is tried only after libpq succeeded; an ODBC failure without text gets a
            // generic reason so it is not read as success.
            if (failure.empty() && !OdbcTryConnect(OdbcConnectionString(odbc), failure) && failure.empty())
                failure = "ODBC error";
            return failure;
        });
        // Polls every 20 ms and processes events in between so the window repaints while the
        // worker runs.
        while (attempt.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        reason = attempt.get();
        QApplication::restoreOverrideCursor();
        btnTest->setEnabled(true);
    }
    const bool ok = reason.empty();
    QPalette colours = lblVerbindung->palette();
    // Success uses the window's normal text colour, failure red.
    colours.setColor(QPalette::WindowText, ok ? palette().color(QPalette::WindowText) : QColor(Qt::red));
    lblVerbindung->setPalette(colours);
    lblVerbindung->setText(ok ? QStringLiteral("Verbindung erfolgreich!")
                              : QStringLiteral("Verbindung fehlgeschlagen!"));
    // The tooltip carries the full reason and is empty on success.
    lblVerbindung->setToolTip(Q(reason));
    if (!ok)
        Dialogs().MessageDlg("Verbindung fehlgeschlagen: " + reason, TMsgDlgType::mtError, mbOK, mrOk);
}

void TForm2::btnBeendenClick() {
    // ShowModal returns mrCancel, and nothing is saved.
    done(mrCancel);
}

void TfrmKelpora::ToolButton2Click() {
    // Because the main form is the parent, Qt deletes the dialog together with it.
    if (!Form2)
        Form2 = new TForm2(this);
    Form2->Execute();
}
