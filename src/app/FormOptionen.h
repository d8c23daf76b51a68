#pragma once
// The settings dialog "Optionen": the database connection and the data schema kept in Kelpora.ini,
// with a connection test.
#include <QDialog>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TZConnection;

// The connection values of Kelpora.ini (or of the settings dialog), as the import uses them.
struct TConnectionSettings {
    std::string server, port, database, user, password;
};
// A server that does not answer within this many seconds ends the attempt to connect.
constexpr int kConnectTimeoutSeconds = 10;
// Sets `connection` up as an import connects: with these values alone, nothing from the PG* environment,
// and the connect timeout.
void ConfigureImportConnection(TZConnection& connection, const TConnectionSettings& settings);
// The question whether a database is prepared for Kelpora: one row of one boolean per part it must hold
// (PostGIS, the staging schema, the configuration tables). It makes nothing and fails on no database.
std::string PreparedPartsSql();
// What the import says of a database lacking parts, from the answer to that question (one flag per part,
// in its order); empty when the database has them all.
std::string NotPreparedText(const std::string& database, const std::vector<bool>& present);

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    QGroupBox* rgSchema = nullptr;
    std::vector<QRadioButton*> rgSchemaItems; // "ATKIS", "AFIS", "ALKIS"
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* tbDriver = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* tbServer = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* tbPort = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* tbDatenbank = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* tbUser = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* tbPasswort = nullptr;
    QPushButton* btnTest = nullptr;
    QLabel* lblVerbindung = nullptr; // the result of the last test; its tool tip holds the reason
    QPushButton* btnSpeichern = nullptr;
    QPushButton* btnBeenden = nullptr;

    // The selected item of the schema radio group (-1 when none) and its text.
    int SchemaItemIndex() const;
    void SetSchemaItemIndex(int index);
    std::string SchemaItemText() const;

    // Fills the dialog from the configuration file and shows it modally.
    int Execute();

    void FormShow();
    void btnSpeichernClick();
    // Connects as an import would with the dialog's values (saved or not), then through the named ODBC
    // driver, while the dialog shows that it waits; a failure shows its reason.
    void btnTestClick();
    void btnBeendenClick();

    // The configuration file next to the executable.
    static std::string IniFileName();
};

extern TForm2* Form2;
