/*
 * Checks the main window TfrmKelpora as a user meets it. The tests cover its state right after
 * construction, the two exclusive sort options and the reference toggle, and the target reference
 * system read from the combo box. They also cover the progress bar kept over status panel 1, the
 * manual opened through TFakeDialogs, and the log and status texts. Each test builds its own
 * window, and the fixture makes sure a QApplication exists first, as every widget needs one.
 */
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "FakeDialogs.h"
#include "QtApp.h"
#include "app/FormKelpora.h"
#include "run/RunSupport.h"

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override { EnsureQApplication(); }
};

TEST_F(MainWindow, StartState) {
    TfrmKelpora w;
    // Constructing a window makes the global frmKelpora point at it.
    EXPECT_EQ(frmKelpora, &w);
    EXPECT_EQ(w.windowTitle(), "Brenko-Kelpora");
    EXPECT_EQ(w.minimumSize(), QSize(590, 300));
    ASSERT_EQ(w.cboSRID->count(), 17);
    EXPECT_EQ(w.cboSRID->currentIndex(), 7);
    EXPECT_EQ(w.cboSRID->currentText(), "25832 ETRS89 / UTM zone 32N");
    EXPECT_EQ(w.cboSRID->itemText(16), "2398 Pulkovo 1942(83) / Gauss-Kruger zone 4");
    // The target is the number that leads the current entry's text: "25832 ETRS89 / UTM zone 32N"
    // gives 25832.
    EXPECT_EQ(w.SelectedTargetSRID(), 25832);
    EXPECT_TRUE(w.nachObjektarten1->isChecked());
    EXPECT_FALSE(w.nachFolien1->isChecked());
    EXPECT_TRUE(w.Referenzen1->isChecked());
    EXPECT_FALSE(w.oNachFolien);
    EXPECT_TRUE(w.oReferenzen);
    EXPECT_FALSE(w.ProgressBar1->isVisible());
    EXPECT_EQ(w.ProgressBar1->parentWidget(), w.StatusBar1);
    // A new log holds one empty line, not none.
    EXPECT_EQ(w.LogLines(), std::vector<std::string>{""});
    EXPECT_EQ(w.obInserts.Count(), 0);
    EXPECT_TRUE(w.obFiles.empty());
    EXPECT_FALSE(w.oRunFiles);
    EXPECT_EQ(w.iLfdNrUmsetzung, 0);
    EXPECT_EQ(w.Label1->text(), "Zielreferenzsystem:");
    // tool bar order and hints
    std::vector<QString> hints;
    // Each tool bar widget adds one entry: a button adds its tool tip, a label its text marked
    // "label:", and the combo box "combo". Actions with any other widget or none add nothing. The
    // last expected entry, being unmarked and empty, can only be a button without a tool tip.
    for (QAction* a : w.ToolBar3->actions())
        if (auto* b = qobject_cast<QToolButton*>(w.ToolBar3->widgetForAction(a)))
            hints.push_back(b->toolTip());
        else if (auto* l = qobject_cast<QLabel*>(w.ToolBar3->widgetForAction(a)))
            hints.push_back("label:" + l->text());
        else if (qobject_cast<QComboBox*>(w.ToolBar3->widgetForAction(a)))
            hints.push_back("combo");
    EXPECT_EQ(hints, (std::vector<QString>{"Datenbankverbindung", "Datei(en) zum Umsetzen auswählen",
                                           "Import abbrechen", "Übersicht zur Umsetzung", "Optionen",
                                           "label:Zielreferenzsystem:", "combo", ""}));
}

TEST_F(MainWindow, OptionsMenu) {
    TfrmKelpora w;
    // Clicking the checked option again leaves it checked, so after two clicks nachFolien1 is
    // still on.
    w.nachFolien1Click();
    w.nachFolien1Click();
    EXPECT_TRUE(w.nachFolien1->isChecked());
    EXPECT_FALSE(w.nachObjektarten1->isChecked());
    EXPECT_TRUE(w.oNachFolien);
    // The two options exclude each other: choosing one clears the other, and oNachFolien follows
    // nachFolien1.
    w.nachObjektarten1Click();
    EXPECT_TRUE(w.nachObjektarten1->isChecked());
    EXPECT_FALSE(w.nachFolien1->isChecked());
    EXPECT_FALSE(w.oNachFolien);
    // Through the menu actions as a user triggers them.
    w.nachFolien1->trigger();
    EXPECT_TRUE(w.oNachFolien);
    // Starting from true, each trigger flips both the action and oReferenzen, giving false, true,
    // false.
    for (bool expected : {false, true, false}) {
        w.Referenzen1->trigger();
        EXPECT_EQ(w.oReferenzen, expected);
        EXPECT_EQ(w.Referenzen1->isChecked(), expected);
    }
    // The click handler flips in the same way, here from false back to true.
    w.Referenzen1Click();
    EXPECT_TRUE(w.oReferenzen);
    EXPECT_TRUE(w.Referenzen1->isChecked());
}

TEST_F(MainWindow, TargetSelectionIsReadAtEachUse) {
    TfrmKelpora w;
    w.cboSRID->setCurrentIndex(15);
    EXPECT_EQ(w.cboSRID->currentText(), "325833 ETRS89 / UTM zone 33N BB");
    // The text at index 15 leads with 325833, so that is the target; with no current entry the
    // target is 0.
    EXPECT_EQ(w.SelectedTargetSRID(), 325833);
    w.cboSRID->setCurrentIndex(-1);
    EXPECT_EQ(w.SelectedTargetSRID(), 0);
}

TEST_F(MainWindow, ProgressBarFollowsPanelOne) {
    TfrmKelpora w;
    // The window is shown so that the status bar lays out its panels and the bar gets a real
    // geometry.
    w.show();
    w.ShowProgressBar(true);
    for (QSize size : {QSize(591, 304), QSize(900, 500), QSize(600, 320)}) {
        w.resize(size);
        // Processing events lets the resize reach the layout before the geometries are compared.
        QApplication::processEvents();
        EXPECT_EQ(w.ProgressBar1->geometry(), w.StatusPanel1->geometry()) << size.width();
        EXPECT_EQ(w.ProgressBar1->width(), 150);
    }
    EXPECT_TRUE(w.ProgressBar1->isVisible());
}

TEST_F(MainWindow, ManualOpensOnlyWhenPresent) {
    TFakeDialogs dialogs;
    TfrmKelpora w;
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // The manual is looked for in the current directory, which here starts as an empty temporary
    // one: no pdf means nothing is opened and no message is shown.
    QDir::setCurrent(dir.path());
    w.ToolButton6Click();
    EXPECT_TRUE(dialogs.opened.empty());
    EXPECT_TRUE(dialogs.messages.empty());
    QFile f(dir.filePath("Brenko-Kelpora.pdf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    w.ToolButton6Click();
    // The old directory comes back before the first ASSERT, so a failure cannot leave later tests
    // in a folder that the QTemporaryDir deletes.
    QDir::setCurrent(old);
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0], QDir(dir.path()).filePath("Brenko-Kelpora.pdf").toStdString());
}

TEST_F(MainWindow, LogAndStatusServices) {
    TfrmKelpora w;
    // Lines are kept as given, tabs included, after the empty first line.
    w.AddLogLine("a");
    w.AddLogLine("b\tc");
    EXPECT_EQ(w.LogLines(), (std::vector<std::string>{"", "a", "b\tc"}));
    w.SetStatusText(0, "Temporäre Daten integrieren ... ");
    w.SetStatusText(2, "5% der aktuellen Datei");
    EXPECT_EQ(w.StatusText(0), "Temporäre Daten integrieren ... ");
    EXPECT_EQ(w.StatusText(2), "5% der aktuellen Datei");
}

// The settings and help buttons show the icons drawn for them, at the tool bar's size.
TEST_F(MainWindow, SettingsAndHelpIconsComeFromTheResources) {
    TfrmKelpora w;
    const std::pair<QToolButton*, QString> cases[] = {{w.ToolButton2, "database-connection"},
                                                      {w.ToolButton6, "help"}};
    for (const auto& [button, name] : cases) {
        // The 16 pixel icons lie in the Qt resources under ":/icons/<name>-16.png".
        const QImage drawn(QStringLiteral(":/icons/%1-16.png").arg(name));
        ASSERT_FALSE(drawn.isNull()) << name.toStdString();
        // QImage comparison includes the format, so the button's pixmap is converted to the format
        // of the file's image first.
        EXPECT_EQ(button->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(drawn.format()), drawn)
            << name.toStdString();
    }
}

// Every text of the status bar is shown whole, in the smallest window and in a wide one.
TEST_F(MainWindow, StatusTextsAreNotCut) {
    TfrmKelpora w;
    w.show();
    const char* panel0[] = {"Der Import ist mit Fehlern abgeschlossen.",
                            "Der Import ist abgeschlossen.",
                            "Import abgebrochen.",
                            "Der Import wird abgebrochen...",
                            kRunNotStartedStatus,
                            kRunEndedByErrorStatus,
                            "Lese Datei 1000 von 1000 - (100%)",
                            "Temporäre Daten integrieren ... ",
                            "Transformiere Geometrien ... "};
    // 591x304 lies just above the window's minimum of 590x300.
    for (QSize size : {QSize(591, 304), QSize(1000, 600)}) {
        w.resize(size);
        for (const char* text : panel0) {
            w.SetStatusText(0, text);
            w.SetStatusText(2, "100% der aktuellen Datei");
            QApplication::processEvents();
            // A panel at least as wide as its size hint shows its text whole, and the progress bar
            // must still cover panel 1 for each text.
            EXPECT_GE(w.StatusPanel0->width(), w.StatusPanel0->sizeHint().width())
                << text << " " << size.width();
            EXPECT_GE(w.StatusPanel2->width(), w.StatusPanel2->sizeHint().width()) << size.width();
            EXPECT_EQ(w.ProgressBar1->geometry(), w.StatusPanel1->geometry());
        }
    }
}
