// Configuration > Archive: what Test finds at the location typed, and OK
// storing the choice where the runs read it, or refusing a location that
// can name no archive, or holds a password.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "archive/Archive.h"
#include "archive/Schema.h"
#include "settings/DialogTestSupport.h"
#include "settings/StoredSettings.h"
#include "settings/TfrmArchiveSetting.h"
#include "support/QtTestSupport.h"

namespace {

class ArchiveSettingTest : public test::StoreInTempDir {
  protected:
    QString Test(TfrmArchiveSetting& dialog, const QString& location) {
        dialog.edtLocation->setText(location);
        dialog.btnTest->click();
        EXPECT_TRUE(WaitFor([&dialog] { return !dialog.Testing(); }));
        EXPECT_TRUE(dialog.btnTest->isEnabled());
        return dialog.lblTest->text();
    }
};

const QString kNeither =
    "the location is neither an SQLite file's path nor a PostgreSQL server's URI "
    "(postgresql://...) or connection string (host=... dbname=...)";

TEST_F(ArchiveSettingTest, TestSaysWhatItFoundOrWhyNotAndOkStoresTheChoice) {
    const QString file = temp_.filePath("archive.sqlite");
    {
        const auto made = archive::Archive::Open(file.toStdString());
        ASSERT_TRUE(made) << made.failure().message;
    }
    TfrmArchiveSetting dialog;
    dialog.show();
    const int width = dialog.width();
    EXPECT_TRUE(dialog.chkEnabled->isChecked());  // on by default
    const QRegularExpression found(
        QString(R"(^Found: SQLite 3\.[0-9.]+, archive version %1, 0 loggers, 0 downloads\.$)")
            .arg(archive::kSchemaVersion));
    EXPECT_TRUE(found.match(Test(dialog, file)).hasMatch()) << Test(dialog, file);
    const QString none = temp_.filePath("none.sqlite");
    EXPECT_EQ(Test(dialog, none),
              "There is no archive at " + none + " yet: it is made when the first log is saved.");
    EXPECT_TRUE(
        Test(dialog, temp_.path()).startsWith("Cannot open the archive " + temp_.path() + ": "));
    EXPECT_EQ(Test(dialog, "postgress://desk@server/arvelo"),
              "Cannot open the archive postgress://desk@server/arvelo: " + kNeither + ".");

    // A long message wraps within the dialog, which grows to show all of it;
    // a name too long for a line does not make it wider.
    const QString deep = temp_.filePath(QString("a-folder-of-this-field-season/").repeated(4) +
                                        QString(150, 'x') + ".sqlite");
    EXPECT_TRUE(Test(dialog, deep).endsWith(" yet: it is made when the first log is saved."));
    QApplication::processEvents();
    EXPECT_EQ(dialog.width(), width);
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text();
        EXPECT_LE(label->geometry().right(), dialog.width());
    }

    dialog.chkEnabled->setChecked(false);
    dialog.edtLocation->setText(file);
    EXPECT_EQ(dialog.edtClock->text(), settings::StandardTimeOffset());  // never asked yet
    dialog.edtClock->setText("-03:30");
    dialog.accept();
    const settings::ArchiveSettings stored = settings::ArchiveSettings::Load();
    EXPECT_FALSE(stored.enabled);
    EXPECT_EQ(stored.location, file);
    EXPECT_FALSE(stored.Chosen());
    EXPECT_EQ(stored.clock, "-03:30");
}

// The offset proposed is the zone's standard time, whatever the season;
// OK takes only an offset a clock can keep.
TEST_F(ArchiveSettingTest, TheClockOffsetIsTheStandardTimeAndOkTakesOnlyAnOffset) {
    const QByteArray zone = qgetenv("TZ");
    for (const auto& [tz, standard] : {std::pair{"America/New_York", "-05:00"},
                                       {"Australia/Adelaide", "+09:30"},
                                       {"UTC", "+00:00"}}) {
        qputenv("TZ", tz);
        EXPECT_EQ(settings::StandardTimeOffset(), standard) << tz;
    }
    zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
    for (const char* offset : {"+1:00", "01:00", "+14:01", "-12:30", "+01:60", "UTC+1"}) {
        ScriptedPrompter prompter;
        TfrmArchiveSetting dialog;
        dialog.show();
        dialog.edtClock->setText(offset);
        dialog.accept();
        EXPECT_EQ(prompter.Texts().size(), 1) << offset;
        EXPECT_TRUE(dialog.isVisible()) << offset;
        EXPECT_FALSE(settings::ArchiveSettings::Load().clock) << offset;
    }
}

// OK keeps what was stored when the location is refused, and says why
// without the password (Zq7 and Xw9 its parts).
TEST_F(ArchiveSettingTest, OkRefusesALocationThatNamesNoArchiveOrHoldsAPassword) {
    settings::ArchiveSettings kept;
    kept.location = temp_.filePath("kept.sqlite");
    ASSERT_TRUE(kept.Save());
    const QString password =
        "The location holds a password; keep it in ~/.pgpass, a service file or PGPASSWORD, "
        "never in the settings.";
    const std::pair<QString, QString> cases[] = {
        {"postgresql://desk:Zq7@Xw9@server/arvelo", password},
        {"host=server user=desk password=Zq7Xw9 dbname=arvelo", password},
        {"Postgresql://desk:Zq7Xw9@server/arvelo", password},
        {"postgress://desk@server/arvelo", "T" + kNeither.mid(1) + "."},
    };
    for (const auto& [location, told] : cases) {
        SCOPED_TRACE(location.toStdString());
        ScriptedPrompter prompter;
        TfrmArchiveSetting dialog;
        dialog.show();
        dialog.edtLocation->setText(location);
        dialog.accept();
        EXPECT_EQ(prompter.Texts(), QStringList{told});
        EXPECT_TRUE(dialog.isVisible());  // still open, to mend the location
        EXPECT_EQ(settings::ArchiveSettings::Load().location, kept.location);
    }

    // One stored before passwords were refused is not shown either.
    kept.location = "postgresql://desk:Zq7Xw9@server/arvelo";
    ASSERT_TRUE(kept.Save());
    TfrmArchiveSetting dialog;
    EXPECT_EQ(dialog.edtLocation->text(), "postgresql://desk:***@server/arvelo");
}

TEST_F(ArchiveSettingTest, TheLocationsLabelTakesTheFocusToItsField) {
    TfrmArchiveSetting dialog;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.chkEnabled->setFocus();
    EXPECT_EQ(dialog.lblLocation->buddy(), dialog.edtLocation);
    QTest::keyClick(&dialog, Qt::Key_L, Qt::AltModifier);
    EXPECT_TRUE(dialog.edtLocation->hasFocus());
}

}  // namespace
