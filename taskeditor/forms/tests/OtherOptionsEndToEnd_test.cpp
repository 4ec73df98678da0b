// Settings made in the programs and security-copy dialogs, saved in a task and run by the real
// kelvex: the program before writes its marker or cancels the run, copies are named as set.
#include "shell/tests/KelvexTestSupport.h"
#include "taskeditor/dialogs/AddProgramsDlg.h"
#include "taskeditor/dialogs/SuffixDlg.h"
#include "testsupport/TestSupport.h"
#include "ui/dialogs/tests/DialogTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <gtest/gtest.h>

using namespace kv;
using kv::test::whenShown;

namespace {

class OtherOptionsEndToEnd : public kvtest::KelvexHome
{
protected:
    // The programs as the dialog leaves them when the user types APre and a threshold of 3.
    void programsFromDialog(const QString &APre, TExternalProg &APreCmd, TExternalProg &APostCmd)
    {
        whenShown<TAddProgramsDialog>([APre](TAddProgramsDialog *d) {
            d->Programs[0].Command->setText(APre);
            d->Programs[0].Active->click();
            d->seErrorLevel->setValue(3);
            d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
        });
        TAddProgramsDialog dialog;
        ASSERT_TRUE(dialog.Execute(path("tasks"), APreCmd, APostCmd));
    }
    QString script(const char *AName, const QByteArray &ABody)
    {
        const QString file = path(QLatin1String(AName));
        kvtest::writeFile(file, "#!/bin/sh\n" + ABody);
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file;
    }
};

} // namespace

TEST_F(OtherOptionsEndToEnd, ProgramBeforeRunsAndItsExitCodeCancels)
{
    kvtest::writeFile(path("src/a.txt"), "data\n");
    const QString marker = path("marker.txt");
    struct Row {
        const char *name;
        int exitCode;
        int runResult;
        bool copied;
    } rows[] = {{"below.sh", 2, 0, true}, {"at.sh", 3, 4, false}}; // a failed program before ends the run with 4
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(marker);
        QDir(path("dest")).removeRecursively();
        const QString program = script(row.name, "echo \"$1\" > \"" + marker.toUtf8() + "\"\nexit "
                                                      + QByteArray::number(row.exitCode) + "\n");
        TExternalProg pre{QString(), 1, 0}, post{QString(), 1, 0};
        programsFromDialog(QStringLiteral("\"%1\" started").arg(program), pre, post);
        EXPECT_EQ(pre.ErrorLevel, 3);
        EXPECT_NE(pre.Wait & WaitEnabled, 0);
        const QString task = backupTask(QStringLiteral("programs.buj"), {path("src")}, path("dest"),
                                        [&](BackupTask &t) { t.Settings.BuPreCmd = pre; });
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        EXPECT_EQ(kvtest::readFile(marker), QByteArray("started\n")) << qPrintable(result.err);
        EXPECT_EQ(result.exitCode, row.runResult) << qPrintable(text(defaultLog()));
        EXPECT_EQ(QFileInfo::exists(path("dest/a.txt")), row.copied);
    }
}

TEST_F(OtherOptionsEndToEnd, SecurityCopiesAreNamedAsTheDialogSet)
{
    TSecSettings sec;
    sec.DirPrefix = QStringLiteral("~");
    sec.DirSuffix = QStringLiteral("bak");
    sec.FileSuffix = QStringLiteral("bak");
    sec.MaxHist = 1;
    sec.MinHist = 1;
    whenShown<TSuffixDialog>([](TSuffixDialog *d) {
        d->edSuffix->setText(QStringLiteral("old"));
        d->seMaxHist->setValue(2);
        d->findChild<QPushButton *>(QStringLiteral("OKBtn"))->click();
    });
    ASSERT_TRUE(ShowSuffixDialog(boDefault, false, sec));
    ASSERT_EQ(sec.FileSuffix, QStringLiteral("old-#"));
    const QString task = backupTask(QStringLiteral("copies.buj"), {path("src")}, path("dest"), [&](BackupTask &t) {
        t.Settings.BakFiles = true;
        t.Settings.BakSec = sec;
    });
    const QStringList versions{"one\n", "two, longer\n", "three, longest\n"};
    for (int i = 0; i < versions.size(); ++i) {
        kvtest::writeFile(path("src/report.txt"), versions[i].toUtf8());
        setFileTimes(path("src"), QStringLiteral("2024-01-0%1 12:00").arg(i + 1));
        const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + text(defaultLog()));
    }
    const kvtest::ToolResult ls = kvtest::runTool(QStringLiteral("ls"), {"-1", path("dest")});
    EXPECT_EQ(QString::fromUtf8(ls.out).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{"report.old-1.txt", "report.old-2.txt", "report.txt"}));
    EXPECT_EQ(kvtest::readFile(path("dest/report.txt")), QByteArray("three, longest\n"));
    QByteArray copies = kvtest::readFile(path("dest/report.old-1.txt")) + kvtest::readFile(path("dest/report.old-2.txt"));
    EXPECT_TRUE(copies.contains("one\n") && copies.contains("two, longer\n")) << copies.constData();
}
