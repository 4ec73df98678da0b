/*
 * Checks the text that sums up a task file: one line per enabled folder, then the file count and
 * total size, or a fixed phrase when there is nothing to list. The cases put small task files in a
 * temporary folder and compare the complete text, line ends included. A fixed locale and a
 * simulated set of mounts keep the result independent of the machine.
 */
#include "backup/task/TaskSummary.h"
#include "foundation/program/KvTexts.h"
#include "foundation/tests/FoundationTestSupport.h"
#include "platform/tests/MountFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Numbers in English, and the program environment restored after each test.
class TaskSummary : public ::testing::Test
{
protected:
    kvtest::LocaleScope m_locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    kvtest::ProgramEnvironmentChange m_savedEnvironment;
};

void setDecimalSizes(bool Decimal)
{
    ChangeProgramEnvironment(
        [Decimal](TProgramEnvironment &e) { e.ProgramSettings.LogSettings.DecimalSizes = Decimal; });
}

} // namespace

TEST_F(TaskSummary, FoldersAndTotals)
{
    // Binary units are needed for the last case, where 1024 bytes must read as 1.00 KiB.
    setDecimalSizes(false);
    kvtest::MountFixture fx;
    fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
    const QString stick = fx.addMount(QStringLiteral("stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"),
                                      kvtest::FixtureDevice{QStringLiteral("sdb1"), QStringLiteral("BACKUP"), QString(), true, true});
    QTemporaryDir dir;

    EXPECT_EQ(TaskSummaryText(kvtest::writeTaskFile(dir, QStringLiteral("none.buj"), QStringLiteral("[Global]\nDirCount=0\n"))),
              "No directory specified!");
    EXPECT_EQ(TaskSummaryText(dir.filePath(QStringLiteral("missing.buj"))), "No directory specified!");
    // Neither folder counts: the first has no Enabled line, which reads as off, and the second is
    // switched off, so the 5 files stay out of the sum.
    EXPECT_EQ(TaskSummaryText(kvtest::writeTaskFile(dir, QStringLiteral("off.buj"),
                                        QStringLiteral("[Global]\nDirCount=2\n[Dir000]\nSource=/a\nFileCount=5\n"
                                                       "[Dir001]\nEnabled=0\nSource=/b\n"))),
              "  No files");
    // Files: 12000 + 345 = 12345, without the 7 of the disabled folder. Bytes: the low half -1 is
    // read as unsigned, so 2^32 + (2^32 - 1) = 2^33 - 1, and the last folder's single byte, with
    // no high half given, makes it 2^33.
    const QString full = kvtest::writeTaskFile(dir, QStringLiteral("full.buj"),
                                   QStringLiteral("[Global]\nDirCount=3\n"
                                                  "[Dir000]\nEnabled=1\nSource=/home/u/docs/\nFileCount=12000\nByteCountH=1\nByteCountL=-1\n"
                                                  "[Dir001]\nEnabled=0\nSource=/skipped\nFileCount=7\n"
                                                  "[Dir002]\nEnabled=1\nSource=%1/photos\nVolume=BACKUP\nFileCount=345\nByteCountL=1\n")
                                       .arg(stick));
    EXPECT_EQ(TaskSummaryText(full), "  /home/u/docs\r\n  :BACKUP:/photos\r\n  12,345 files totaling " + SizeToStr(1LL << 33)
                                         + "");
    EXPECT_EQ(TaskSummaryText(kvtest::writeTaskFile(dir, QStringLiteral("one.buj"),
                                        QStringLiteral("[Global]\nDirCount=1\n[Dir000]\nEnabled=1\nSource=/x\nFileCount=1\nByteCountL=1024\n"))),
              "  /x\r\n  1 file totaling 1.00 KiB");
}
