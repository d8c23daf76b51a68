/*
 * Tests the options dialog TForm2 and the ODBC connection string. The fixture points the
 * application directory at a temporary folder, so every read and write goes to its Kelpora.ini,
 * and TFakeDialogs records message boxes and runs queued actions in place of modal loops. FormShow
 * reads the file into the edits, btnSpeichernClick writes it, and Execute left through Beenden
 * discards edits. btnTestClick connects with the dialog's values to a PostgreSQL test database, to
 * one lacking the prepared schema, or to a server that never answers.
 */
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "FakeDialogs.h"
#include "FileText.h"
#include "QtApp.h"
#include "TestDatabase.h"
#include "TestEnvironment.h"
#include "app/FormKelpora.h"
#include "app/FormOptionen.h"
#include "app/OdbcConnection.h"
#include "platform/shell/AppDir.h"

namespace {
class Optionen : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQApplication();
        // This is set before any TForm2 is built, so that each test's file lies in its own
        // temporary folder.
        SetApplicationDir(dir.path().toStdString());
        ini = dir.filePath("Kelpora.ini").toStdString();
    }
    // The directory is cleared again so that later tests do not use a folder that the
    // QTemporaryDir deletes.
    void TearDown() override { SetApplicationDir(""); }
    // Collects the six edits in a fixed order: driver, server, port, database, user, password.
    std::vector<std::string> Edits(const TForm2& f) {
        std::vector<std::string> out;
        for (const QLineEdit* e : {f.tbDriver, f.tbServer, f.tbPort, f.tbDatenbank, f.tbUser, f.tbPasswort})
            out.push_back(e->text().toStdString());
        return out;
    }
    QTemporaryDir dir;
    std::string ini;
    TFakeDialogs fake;
};

bool IsRed(const QLabel* l) {
    // A failed connection test colours the label's text red; any other colour counts as not red.
    return l->palette().color(QPalette::WindowText) == QColor(Qt::red);
}
} // namespace

TEST_F(Optionen, ControlsAndDefaultsWithoutFile) {
    TForm2 f;
    EXPECT_EQ(f.windowTitle(), "Optionen");
    EXPECT_EQ(f.size(), QSize(331, 292));
    EXPECT_EQ(f.rgSchema->title(), "Daten importieren aus");
    EXPECT_EQ(f.GroupBox1->title(), "Verbindung zur PostGIS-Datenbank");
    std::vector<QString> captions;
    for (QLabel* l : {f.Label6, f.Label1, f.Label2, f.Label3, f.Label4, f.Label5})
        captions.push_back(l->text());
    EXPECT_EQ(captions, (std::vector<QString>{
                            "Treibername:", "Server:", "Port:", "Datenbank:", "Benutzer:", "Passwort:"}));
    EXPECT_EQ(f.tbPasswort->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(f.btnTest->text(), "&Test");
    EXPECT_EQ(f.btnSpeichern->text(), "&Speichern");
    EXPECT_EQ(f.btnBeenden->text(), "&Beenden");
    EXPECT_EQ(f.lblVerbindung->text(), "nicht verbunden");
    // tab order: schema items, the six edits, then the three buttons
    std::vector<QWidget*> order{f.rgSchemaItems[0]};
    // Walks the focus chain from the first schema button, keeping only widgets that take Tab
    // focus, until twelve are gathered.
    for (QWidget* w = order.back()->nextInFocusChain(); order.size() < 12; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            order.push_back(w);
    EXPECT_EQ(order, (std::vector<QWidget*>{f.rgSchemaItems[0], f.rgSchemaItems[1], f.rgSchemaItems[2],
                                            f.tbDriver, f.tbServer, f.tbPort, f.tbDatenbank, f.tbUser,
                                            f.tbPasswort, f.btnTest, f.btnSpeichern, f.btnBeenden}));

    f.FormShow();
    // Without a file, the driver defaults to "PostgreSQL Unicode", the other edits are empty and
    // the schema is ATKIS.
    EXPECT_EQ(Edits(f), (std::vector<std::string>{"PostgreSQL Unicode", "", "", "", "", ""}));
    EXPECT_EQ(f.SchemaItemText(), "ATKIS");
    // saving creates the file with its two sections
    f.btnSpeichernClick();
    // Saving writes every key, empty or not, with Port last in Verbindung and a blank line before
    // Allgemein.
    EXPECT_EQ(ReadAll(ini),
              "[Verbindung]\nDriver=PostgreSQL Unicode\nServer=\nDatenbank=\nUser=\nPasswort=\nPort=\n\n"
              "[Allgemein]\nSchema=ATKIS\n");
    EXPECT_TRUE(fake.messages.empty());
}

TEST_F(Optionen, SchemaSelectionIsExact) {
    // The stored name is matched exactly after surrounding blanks and tabs are trimmed: " ALKIS\t"
    // gives ALKIS, while "alkis" and an empty value fall back to ATKIS.
    const std::pair<std::string, std::string> cases[] = {
        {"ALKIS", "ALKIS"}, {"AFIS", "AFIS"},      {"alkis", "ATKIS"}, {"", "ATKIS"},
        {"ATKIS", "ATKIS"}, {" ALKIS\t", "ALKIS"}, {" AFIS ", "AFIS"}};
    TForm2 f;
    for (const auto& [stored, shown] : cases) {
        WriteAll(ini, "[Allgemein]\nSchema=" + stored + "\n");
        // Another item is selected before each showing, so the check sees FormShow set the
        // selection itself instead of keeping the previous one.
        f.SetSchemaItemIndex(1);
        f.FormShow();
        EXPECT_EQ(f.SchemaItemText(), shown) << stored;
    }
    // "alkis" shows ATKIS and is saved as such
    WriteAll(ini, "[Allgemein]\nSchema=alkis\n");
    f.FormShow();
    f.btnSpeichernClick();
    // Saving writes the item shown, so the unknown "alkis" becomes "Schema=ATKIS".
    EXPECT_NE(ReadAll(ini).find("Schema=ATKIS\n"), std::string::npos);
}

TEST_F(Optionen, SaveRoundTripKeepsOtherSectionsAndBeendenDoesNotSave) {
    WriteAll(ini, "[Transformation]\nPath31468=/opt/beta2007.gsb\n");
    TForm2 f;
    f.FormShow();
    f.tbServer->setText(" host ");
    f.tbPort->setText("5433");
    f.tbDatenbank->setText("nas");
    f.tbUser->setText("u");
    f.tbPasswort->setText("p;w");
    f.SetSchemaItemIndex(2);
    f.btnSpeichern->click();
    // The other section stays first and untouched, and the new sections follow it. Values are
    // written as typed, with the blanks of " host " and the ";" of the password.
    EXPECT_EQ(ReadAll(ini), "[Transformation]\nPath31468=/opt/beta2007.gsb\n\n[Verbindung]\n"
                            "Driver=PostgreSQL Unicode\nServer= host \nDatenbank=nas\nUser=u\nPasswort=p;w\n"
                            "Port=5433\n\n[Allgemein]\nSchema=ALKIS\n");

    // edits without saving are lost: the next showing reads the file again
    const std::string before = ReadAll(ini);
    // Execute runs this action in place of the modal loop: it edits the server and leaves through
    // Beenden, and the dialog's result is what Execute returns.
    fake.modalActions.push_back([&](QDialog& d) {
        auto& dlg = dynamic_cast<TForm2&>(d);
        EXPECT_EQ(dlg.tbServer->text(), "host"); // blanks around a value are no part of it
        dlg.tbServer->setText("changed");
        dlg.btnBeenden->click();
        return dlg.result();
    });
    // Beenden ends with mrCancel and writes nothing.
    EXPECT_EQ(f.Execute(), mrCancel);
    EXPECT_EQ(ReadAll(ini), before);
    f.FormShow();
    // The next showing reads the file again, so the unsaved "changed" is gone and the trimmed
    // "host" is back.
    EXPECT_EQ(Edits(f), (std::vector<std::string>{"PostgreSQL Unicode", "host", "5433", "nas", "u", "p;w"}));
    EXPECT_TRUE(fake.messages.empty());
}

TEST_F(Optionen, ReadAndWriteFailuresShowTheirBoxes) {
    // A directory in the file's place makes reading the file fail.
    std::filesystem::create_directory(ini); // a folder where the file should be
    TForm2 f;
    f.tbServer->setText("kept");
    f.FormShow();
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text, "Fehler beim Lesen der Verbindungsdaten aus der ini-Datei.");
    EXPECT_EQ(fake.messages[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(fake.messages[0].buttons, unsigned(mbOK));
    // A failed read shows one error box with an OK button and leaves the edits as they were.
    EXPECT_EQ(f.tbServer->text(), "kept");

    // The application directory now names a folder that does not exist, so writing fails too and
    // shows its own box.
    SetApplicationDir(dir.filePath("missing-folder").toStdString());
    f.btnSpeichernClick();
    ASSERT_EQ(fake.messages.size(), 2u);
    EXPECT_EQ(fake.messages[1].text, "Fehler beim Schreiben der Verbindungsdaten in die ini-Datei.");
    EXPECT_EQ(fake.messages[1].buttons, unsigned(mbOK));
}

TEST(OdbcConnectionString, ValuesGoInUnescapedFollowedByTheDriverOptions) {
    const std::string s = OdbcConnectionString({"PostgreSQL Unicode", "h", "5432", "db", "u", "a;b"});
    // rfind at position 0 checks that the string begins with this text: driver, database, server,
    // port, user and password in this order, then the fixed options. The password "a;b" goes in as
    // it is, neither quoted nor braced.
    EXPECT_EQ(
        s.rfind("DRIVER={PostgreSQL Unicode};DATABASE=db;SERVER=h;PORT=5432;UID=u;PWD=a;b;SSLmode=disable;"
                "ReadOnly=0;Protocol=7.4;",
                0),
        0u);
    EXPECT_NE(s.find("CommLog=0;Optimizer=1;Ksqo=1;UseDeclareFetch=0;"), std::string::npos);
    EXPECT_NE(s.find("UpdatableCursors=1;DisallowPremature=0;"), std::string::npos);
    // The string ends without a closing ";".
    EXPECT_TRUE(s.ends_with(";UseServerSidePrepare=0;LowerCaseIdentifier=0;XaOpt=1"));
}

TEST_F(Optionen, ConnectionTestThroughTheOdbcDriver) {
    TTestDatabase db;
    TForm2 f;
    f.FormShow();
    f.tbServer->setText("127.0.0.1");
    f.tbPort->setText(QString::number(TTestDatabase::Port()));
    f.tbDatenbank->setText(QString::fromStdString(db.Name()));
    f.tbUser->setText(QString::fromStdString(TTestDatabase::User()));
    // Each case gives a password, the label text expected and whether the label turns red; the
    // other edits keep the test database's values.
    struct Case {
        std::string password;
        const char* shown;
        bool red;
    } cases[] = {
        {"wrong", "Verbindung fehlgeschlagen!", true},
        {TTestDatabase::Password(), "Verbindung erfolgreich!", false},
        // the import takes the password whole, ";" and all: so does the test
        {TTestDatabase::Password() + ";x=1", "Verbindung fehlgeschlagen!", true},
        {"wrong;" + TTestDatabase::Password(), "Verbindung fehlgeschlagen!", true},
        {TTestDatabase::Password(), "Verbindung erfolgreich!", false},
    };
    for (const auto& c : cases) {
        f.tbPasswort->setText(QString::fromStdString(c.password));
        fake.messages.clear();
        f.btnTest->click();
        // Each click sets the label afresh, so a success after a failure shows that an earlier
        // result does not stick.
        EXPECT_EQ(f.lblVerbindung->text(), c.shown) << c.password;
        EXPECT_EQ(IsRed(f.lblVerbindung), c.red) << c.password;
        // a failure shows the server's reason
        ASSERT_EQ(fake.messages.size(), c.red ? 1u : 0u) << c.password;
        if (c.red) {
            // The box starts with "Verbindung fehlgeschlagen: " and goes on with the server's
            // reason.
            EXPECT_EQ(fake.messages[0].text.rfind("Verbindung fehlgeschlagen: ", 0), 0u);
            EXPECT_NE(fake.messages[0].text.find("password authentication failed"), std::string::npos)
                << fake.messages[0].text;
            EXPECT_EQ(fake.messages[0].type, TMsgDlgType::mtError);
        }
    }
    // a hand-edited file with blanks around the values tests the values themselves
    WriteAll(ini, "[Verbindung]\nServer = 127.0.0.1\nPort = " + std::to_string(TTestDatabase::Port()) +
                      " \nDatenbank = " + db.Name() + "\nUser = " + TTestDatabase::User() +
                      "\nPasswort = " + TTestDatabase::Password() + "\t\n");
    // The label is reset first, so the success below can only come from this click.
    f.lblVerbindung->setText("nicht verbunden");
    f.FormShow();
    f.btnTestClick();
    EXPECT_EQ(f.lblVerbindung->text(), "Verbindung erfolgreich!");
    // a showing does not reset the last result
    f.FormShow();
    EXPECT_EQ(f.lblVerbindung->text(), "Verbindung erfolgreich!");
    // An unknown driver name fails with the same label text and a box.
    f.tbDriver->setText("No Such Driver");
    fake.messages.clear();
    f.btnTestClick();
    EXPECT_EQ(f.lblVerbindung->text(), "Verbindung fehlgeschlagen!");
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text.rfind("Verbindung fehlgeschlagen: ", 0), 0u);
}

// The test agrees with the import: with the PG* variables pointing at a server where everything would
// work, a blank field or a port that is no number fails with the import's own message, and nothing is
// taken from the environment; a database the import refuses as not prepared fails the test alike.
TEST_F(Optionen, ConnectionTestChecksWhatTheImportChecksWithTheDialogsValuesAlone) {
    TTestDatabase db;
    TTestDatabase unprepared;
    // Dropping the table parse leaves a database that the connection test refuses as not prepared.
    unprepared.Exec("DROP TABLE parse CASCADE");
    const std::string unpreparedName = unprepared.Name();
    TEnvironment env;
    // The PG* variables name a server, database and user with which everything would work, so a
    // case that succeeds with a blank field would show that the environment filled it in.
    env.Set("PGHOST", "127.0.0.1");
    env.Set("PGPORT", std::to_string(TTestDatabase::Port()));
    env.Set("PGDATABASE", db.Name());
    env.Set("PGUSER", TTestDatabase::User());
    env.Set("PGPASSWORD", TTestDatabase::Password());
    TForm2 f;
    struct Case {
        const char* name;
        std::function<void(TForm2&)> change;
        std::string reason; // empty: the test succeeds
    } cases[] = {
        {"all values given", [](TForm2&) {}, ""},
        {"no server", [](TForm2& d) { d.tbServer->clear(); }, "Kein Server angegeben."},
        {"no database", [](TForm2& d) { d.tbDatenbank->clear(); }, "Keine Datenbank angegeben."},
        {"no user", [](TForm2& d) { d.tbUser->clear(); }, "Kein Benutzer angegeben."},
        {"no port", [](TForm2& d) { d.tbPort->clear(); }, "invalid port number: \"-1\""},
        {"a port that is no number", [](TForm2& d) { d.tbPort->setText("54x"); },
         "invalid port number: \"-1\""},
        {"no password", [](TForm2& d) { d.tbPasswort->clear(); }, "password"},
        {"a database without the prepared schema",
         [&](TForm2& d) { d.tbDatenbank->setText(QString::fromStdString(unpreparedName)); },
         "Die Datenbank " + unpreparedName +
             " ist nicht für Kelpora vorbereitet: die Tabelle parse fehlt; install.sql aus db/ einspielen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the full working values, and change then alters one of them.
        f.tbServer->setText("127.0.0.1");
        f.tbPort->setText(QString::number(TTestDatabase::Port()));
        f.tbDatenbank->setText(QString::fromStdString(db.Name()));
        f.tbUser->setText(QString::fromStdString(TTestDatabase::User()));
        f.tbPasswort->setText(QString::fromStdString(TTestDatabase::Password()));
        c.change(f);
        fake.messages.clear();
        f.btnTestClick();
        const bool ok = c.reason.empty();
        EXPECT_EQ(f.lblVerbindung->text(), ok ? "Verbindung erfolgreich!" : "Verbindung fehlgeschlagen!");
        EXPECT_EQ(IsRed(f.lblVerbindung), !ok);
        ASSERT_EQ(fake.messages.size(), ok ? 0u : 1u);
        if (!ok) {
            // Each reason need only appear within the message. An empty port and a port that is no
            // number both surface as -1, and a missing password gives a reason that mentions the
            // password.
            EXPECT_NE(fake.messages[0].text.find(c.reason), std::string::npos) << fake.messages[0].text;
            // The label's tool tip holds the same reason as the box.
            EXPECT_NE(f.lblVerbindung->toolTip().toStdString().find(c.reason), std::string::npos);
        }
    }
}

// A server that takes the connection and never answers: the dialog says that it waits and stays
// responsive, and the test ends with the import's timeout.
TEST_F(Optionen, ConnectionTestWaitsVisiblyForASilentServer) {
    // silent.port accepts the connection but never answers.
    TSilentServer silent;
    TForm2 f;
    f.tbServer->setText("127.0.0.1");
    f.tbPort->setText(QString::number(silent.port));
    f.tbDatenbank->setText("kelpora");
    f.tbUser->setText("postgres");
    std::vector<QString> seenWhileWaiting;
    bool buttonEnabledWhileWaiting = true;
    QTimer look;
    // The timer fires only while btnTestClick processes events, so each text recorded here was
    // seen during the wait, and a text is added only when it differs from the previous one.
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (seenWhileWaiting.empty() || seenWhileWaiting.back() != f.lblVerbindung->text())
            seenWhileWaiting.push_back(f.lblVerbindung->text());
        // This turns false if the button was disabled at any sample.
        buttonEnabledWhileWaiting = buttonEnabledWhileWaiting && f.btnTest->isEnabled();
    });
    look.start(100);
    f.btnTestClick();
    look.stop();
    // The wait shows exactly one text for as long as it lasts.
    EXPECT_EQ(seenWhileWaiting, std::vector<QString>{"Verbindung wird geprüft ..."});
    EXPECT_FALSE(buttonEnabledWhileWaiting);
    // The button is enabled again once the test has ended.
    EXPECT_TRUE(f.btnTest->isEnabled());
    EXPECT_EQ(f.lblVerbindung->text(), "Verbindung fehlgeschlagen!");
    ASSERT_EQ(fake.messages.size(), 1u);
    // The box carries the driver's timeout reason.
    EXPECT_NE(fake.messages[0].text.find("timeout expired"), std::string::npos) << fake.messages[0].text;
}
