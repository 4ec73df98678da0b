// The main window's log viewer: an empty name shows the default log in the real viewer and "Next
// error" lands on an error line; a missing log asks "View log" with Select and Default.
#include "mainwindow/forms/MainLogView.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"
#include "ui/viewer/LineView.h"
#include "ui/viewer/ShowMemo.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kv;

namespace {

class MainLogViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_context.ProgramTitle = QStringLiteral("Kelvex");
        m_context.DefaultLogFile = m_dir.filePath("logs/Kelvex.log");
        m_context.LogDir = m_dir.filePath("logs");
        kvtest::writeFile(m_context.DefaultLogFile, "Kelvane - Backup 1\r\nfile a\r\nfile b\r\n  *** Error: file c not copied\r\n"
                                                    "Kelvane - Backup 2\r\nfile d\r\n");
    }
    void TearDown() override
    {
        if (TextViewer)
            delete TextViewer.data();
    }

    QTemporaryDir m_dir;
    TLogViewContext m_context;
    ScriptedDialogService m_dialogs;
    DialogServiceScope m_scope{m_dialogs};
};

TEST_F(MainLogViewTest, AnEmptyNameShowsTheDefaultLogAndNextErrorFindsTheErrorLine)
{
    ASSERT_TRUE(ShowMainLog(m_context, QString(), false));
    ASSERT_TRUE(TextViewer);
    EXPECT_TRUE(m_dialogs.calls().isEmpty());
    EXPECT_TRUE(TextViewer->isVisible());
    EXPECT_FALSE(TextViewer->isModal());
    EXPECT_EQ(TextViewer->TextName(), m_context.DefaultLogFile);
    EXPECT_TRUE(TextViewer->windowTitle().startsWith("Kelvex - Show log file")) << TextViewer->windowTitle().toStdString();
    auto *next = TextViewer->findChild<QAbstractButton *>("NextErrBtn");
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isEnabled());
    // The viewer opens at the end, where the latest run is; from the top the next error is the run's.
    TextViewer->Memo->SetCaret(TTextPos());
    next->click();
    EXPECT_EQ(TextViewer->Memo->Caret().Line, 3);
    EXPECT_TRUE(TextViewer->Memo->BlockText(TextViewer->Memo->Caret().Line).startsWith("  *** "));
}

TEST_F(MainLogViewTest, AMissingLogAsksForAnotherOrTheDefault)
{
    const QString missing = m_dir.filePath("old/Task.log");
    const QString other = m_dir.filePath("other.log");
    kvtest::writeFile(other, "Kelvane - Restore\r\n");
    struct Row {
        int answer;          // Select 0, Default 1, closed -1
        bool chooses;        // the chooser returns a file
        QString shown;       // empty: nothing shown
    } rows[] = {{0, true, other}, {0, false, {}}, {1, false, m_context.DefaultLogFile}, {-1, false, {}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.answer);
        ScriptedDialogService dialogs;
        DialogServiceScope scope(dialogs);
        QString startDir;
        m_context.SelectLogFile = [&](const QString &start, QString &name) {
            startDir = start;
            if (r.chooses)
                name = other;
            return r.chooses;
        };
        QString opened;
        m_context.OpenViewer = [&](const TLogViewRequest &request) { opened = request.FileName; };
        dialogs.answer(r.answer);
        EXPECT_EQ(ShowMainLog(m_context, missing, false), !r.shown.isEmpty());
        EXPECT_EQ(opened, r.shown);
        ASSERT_EQ(dialogs.calls().size(), 1);
        const SelectRequest &question = dialogs.calls().first().select;
        EXPECT_EQ(question.Title, "View log");
        EXPECT_EQ(question.Caption, "Log file not found: \r\n" + missing + "\r\nShow other log file?");
        EXPECT_EQ(question.Buttons, (TButtonArray{"Select", "Default"}));
        // The chooser starts in the missing log's folder.
        EXPECT_EQ(startDir, r.answer == 0 ? m_dir.filePath("old") : QString());
    }
}

} // namespace
