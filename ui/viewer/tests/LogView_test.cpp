// The log commands of a task: which file is shown how, the questions for a missing log, and the
// deletion, with the viewer and the file chooser as recording hooks; one run opens the real viewer.
#include "foundation/run/ScriptedDialogService.h"
#include "ui/viewer/LogView.h"
#include "ui/viewer/ShowMemo.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

void logViewWriteFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Runs the log commands without windows: requests to the viewer land in m_shown, the start folders
// of the file chooser in m_starts, and dialogs go to the scripted service. An empty m_choose
// stands for a cancelled chooser.
class LogView : public ::testing::Test
{
protected:
    // Sets the names of both logs but creates neither file, so a test starts with missing logs and
    // writes those it needs.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_context.LastLogFile = m_dir.filePath(QStringLiteral("Daily.log"));
        m_context.DefaultLogFile = m_dir.filePath(QStringLiteral("Kelvex.log"));
        m_context.LogDir = m_dir.path();
        m_context.ProgramTitle = QStringLiteral("Kelvex");
        m_context.OpenViewer = [this](const TLogViewRequest &r) { m_shown.append(r); };
        m_context.SelectLogFile = [this](const QString &start, QString &name) {
            m_starts.append(start);
            if (m_choose.isEmpty())
                return false;
            name = m_choose;
            return true;
        };
    }

    // Yes/no questions are recorded as messages too and appear here; the choice offered for a
    // missing log is of another kind and does not.
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const auto &call : m_service.calls())
            if (call.kind == ScriptedDialogService::Kind::Message)
                texts.append(call.message.Text);
        return texts;
    }

    QTemporaryDir m_dir;
    ScriptedDialogService m_service;
    // Declared after m_service, so it is built on a live service and destroyed before it.
    DialogServiceScope m_scope{m_service};
    TLogViewContext m_context;
    QList<TLogViewRequest> m_shown;
    QStringList m_starts;
    QString m_choose;
};

} // namespace

TEST_F(LogView, TheViewerJumpsBetweenRunsAndErrorsAndIsModalWithoutTheEditor)
{
    logViewWriteFile(m_context.LastLogFile, "Kelvane - Backup\r\n  *** error\r\n");
    ASSERT_TRUE(ShowProt(m_context, m_context.LastLogFile, false));
    ASSERT_EQ(m_shown.size(), 1);
    // Refers into m_shown, so it may be used only until the next ShowProt() appends a request and
    // possibly moves the list.
    const TLogViewRequest &r = m_shown[0];
    EXPECT_EQ(r.Caption, QStringLiteral("Kelvex - Show log file"));
    EXPECT_EQ(r.SectionText, QStringLiteral("Kelvane -"));
    EXPECT_EQ(r.ErrorText, QStringLiteral("  *** "));
    EXPECT_EQ(r.Filter, QStringLiteral("Log files|*.log|all|*.*"));
    EXPECT_TRUE(r.Modal) << "an unattended run without the editor shows the viewer modally";
    // The third argument of ShowProt() decides on the erase button: false leaves it out, true
    // offers it, as the second call shows.
    EXPECT_EQ(r.Buttons & ShowDlgButton(sbErase), 0);
    m_context.EditorVisible = true;
    ASSERT_TRUE(ShowProt(m_context, m_context.LastLogFile, true));
    EXPECT_FALSE(m_shown[1].Modal);
    EXPECT_NE(m_shown[1].Buttons & ShowDlgButton(sbErase), 0);
    // An empty name is the default log; a missing file shows nothing.
    EXPECT_FALSE(ShowProt(m_context, QString(), true));
    logViewWriteFile(m_context.DefaultLogFile, "x");
    ASSERT_TRUE(ShowProt(m_context, QString(), true));
    EXPECT_EQ(m_shown.last().FileName, m_context.DefaultLogFile);
}

// The log file exists in both calls; what changes the outcome is LogOpen. In check mode a file
// left by an earlier run must not pass for the log of this one.
TEST_F(LogView, CheckModeWithoutAnOpenLogSaysNoLogEvenWhenAnOldOneExists)
{
    logViewWriteFile(m_context.LastLogFile, "old run");
    ProtView(m_context, true, false);
    EXPECT_TRUE(m_shown.isEmpty());
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("No log available!")});
    m_context.LogOpen = true;
    ProtView(m_context, true, false);
    ASSERT_EQ(m_shown.size(), 1);
    EXPECT_EQ(m_shown[0].FileName, m_context.LastLogFile);
}

TEST_F(LogView, AMissingLogOffersAnotherOrTheDefault)
{
    // "Default" without a default log: nothing to show.
    m_service.answer(1);
    ProtView(m_context, false, true);
    // Two dialogs: the question about the missing log, then the message that the default log does
    // not exist either.
    ASSERT_EQ(m_service.calls().size(), 2);
    EXPECT_EQ(m_service.calls()[0].select.Title, QStringLiteral("Show log"));
    EXPECT_EQ(m_service.calls()[0].select.Caption,
              QStringLiteral("Log file not found: \r\n") + m_context.LastLogFile + QStringLiteral("\r\nShow other log file?"));
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("No log available!")});
    // "Select": the chooser's file is shown; cancelling the chooser or the question ends quietly.
    const QString other = m_dir.filePath(QStringLiteral("Other.log"));
    logViewWriteFile(other, "other");
    m_choose = other;
    m_service.answer(0);
    ProtView(m_context, false, true);
    ASSERT_EQ(m_shown.size(), 1);
    EXPECT_EQ(m_shown[0].FileName, other);
    // From here on the chooser reports a cancel. Neither this nor the cancelled question below may
    // add a shown log or a message, so both counts stay at 1.
    m_choose.clear();
    m_service.answer(0);
    ProtView(m_context, false, true);
    m_service.answer(-1);
    ProtView(m_context, false, true);
    EXPECT_EQ(m_shown.size(), 1);
    EXPECT_EQ(messageTexts().size(), 1);
    // The chooser opens in the log folder of the context.
    EXPECT_EQ(m_starts.first(), m_dir.path());
}

// The callback stands for changing the settings and counts its calls. The first flags value brings
// up the question and, after Yes, one call; the second value asks nothing, so the count stays at
// 1. Two shown logs at the end mean that the log opens after the question as well.
TEST_F(LogView, LoggingOffAsksToChangeTheSettingsFirst)
{
    logViewWriteFile(m_context.LastLogFile, "run");
    int enabled = 0;
    m_service.answer(mrYes);
    ProtViewClick(m_context, 0x38, [&] { ++enabled; });
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("Logging is disabled for opened task!\r\nChange settings?")});
    ProtViewClick(m_context, 1, [&] { ++enabled; });
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(m_shown.size(), 2);
}

TEST_F(LogView, DeleteAsksWithTheFileNameAndFallsBackToTheDefaultLog)
{
    // Neither file exists yet, so there is a message instead of a question and the result is
    // false.
    EXPECT_FALSE(ProtDel(m_context));
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("No log available!")});
    logViewWriteFile(m_context.LastLogFile, "run");
    logViewWriteFile(m_context.DefaultLogFile, "default");
    m_service.answer(mrNo);
    EXPECT_FALSE(ProtDel(m_context));
    EXPECT_TRUE(QFile::exists(m_context.LastLogFile));
    m_service.answer(mrYes);
    // Kept as a copy, because a successful ProtDel() points LastLogFile at the default log and the
    // old name would be lost for the check.
    const QString task = m_context.LastLogFile;
    EXPECT_TRUE(ProtDel(m_context));
    EXPECT_FALSE(QFile::exists(task));
    EXPECT_EQ(m_context.LastLogFile, m_context.DefaultLogFile);
    EXPECT_EQ(messageTexts().last(), QStringLiteral("Delete log file \"Daily.log\"?"));
}

TEST_F(LogView, TheRealViewerShowsTheLogBesideTheEditor)
{
    logViewWriteFile(m_context.LastLogFile, "Kelvane - Backup\r\nline\r\n");
    // Without the hook ShowProt() opens the real window. The editor has to count as visible, or
    // the viewer would be modal and hold the call until somebody closes it.
    m_context.OpenViewer = nullptr;
    m_context.EditorVisible = true;
    ASSERT_TRUE(ShowProt(m_context, m_context.LastLogFile, true));
    ASSERT_FALSE(TextViewer.isNull());
    EXPECT_TRUE(TextViewer->isVisible());
    EXPECT_TRUE(TextViewer->windowTitle().startsWith(QStringLiteral("Kelvex - Show log file")));
    EXPECT_TRUE(TextViewer->windowTitle().contains(QStringLiteral("Daily.log")));
    TextViewer->close();
    // Closing does not free the shared viewer here; deleting it also clears TextViewer, so no
    // window is left for a later test.
    delete TextViewer.data();
}
