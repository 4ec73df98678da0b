/*
 * Checks the dialog that picks single files of a folder and keeps them in a text filter. Prepare
 * reads the folder and the filter into two lists, the buttons move names between them, and
 * WriteFilter turns the picks back into a filter. The central rule is that a picked name matches
 * itself and nothing else, even with "*" or "|" in it, so the tests go the full way from filter to
 * lists and back.
 */
#include "taskeditor/dialogs/SelectFilesDlg.h"

#include "foundation/paths/TextFilter.h"
#include "taskeditor/model/PickedFiles.h"
#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/widgets/NxButtons.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kv;

namespace {

class SelectFilesDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // "xay" is what "x*y" would match as a wildcard, "X*Y" differs in case only, and "p" is
        // what "p|q" would match as a list of two names. The hidden file and the folder "sub" test
        // what the file list shows.
        for (const char *name : {"x*y", "p|q", "xay", "X*Y", "p", ".hidden", "a", "b"})
            kvtest::writeFile(m_tmp.filePath(QLatin1String(name)), "1");
        QDir().mkpath(m_tmp.filePath("sub"));
    }
    QStringList items(const QListWidget *AList) const
    {
        QStringList texts;
        for (int i = 0; i < AList->count(); ++i)
            texts << AList->item(i)->text();
        return texts;
    }
    // Each name must be found exactly once with its case, so that "x*y" cannot select "X*Y" too.
    // The fatal check needs a function returning void.
    void select(QListWidget *AList, const QStringList &ANames)
    {
        AList->clearSelection();
        for (const QString &name : ANames) {
            const auto found = AList->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
            ASSERT_EQ(found.size(), 1) << name.toStdString();
            found.first()->setSelected(true);
        }
    }

    QTemporaryDir m_tmp;
    TTextFilter filter{false, true};
    TSelectFilesDialog dialog;
};

TEST_F(SelectFilesDialogTest, AHandFilterInExcludeModeShowsItsNamesWithTheBoxChecked)
{
    filter.SetMode(fmExclude);
    // In a filter typed by hand the bar separates names, so this one reads back as two picks.
    filter.SetFilter(QStringLiteral("a|b"));
    dialog.Prepare(m_tmp.path(), filter);
    EXPECT_EQ(items(dialog.lbFiles), (QStringList{"a", "b"}));
    EXPECT_TRUE(dialog.cbExclude->isChecked());
    EXPECT_EQ(dialog.laDir->text(), m_tmp.path());
    // Files only, hidden ones too.
    EXPECT_TRUE(items(dialog.FileListBox).contains(QStringLiteral(".hidden")));
    EXPECT_FALSE(items(dialog.FileListBox).contains(QStringLiteral("sub")));
}

TEST_F(SelectFilesDialogTest, PickedNamesWithWildcardsAndBarsMatchOnlyThemselves)
{
    dialog.Prepare(m_tmp.path(), filter);
    EXPECT_TRUE(items(dialog.lbFiles).isEmpty());
    select(dialog.FileListBox, {"x*y", "p|q"});
    dialog.AddBtn->click();
    // Adding again adds nothing; a double click adds the one under the mouse.
    dialog.AddBtn->click();
    QStringList added = items(dialog.lbFiles);
    // Sorted because the order in which the picks were added is not what is tested.
    added.sort();
    EXPECT_EQ(added, (QStringList{"p|q", "x*y"}));
    // "a" is added and taken out again, so it must be missing from the filter written below.
    select(dialog.FileListBox, {"a"});
    dialog.AddBtn->click();
    select(dialog.lbFiles, {"a"});
    dialog.RemBtn->click();
    dialog.WriteFilter(filter);
    EXPECT_EQ(filter.Mode(), fmInclude);
    // Every file of the folder is tried, the lookalikes too: two match and the others do not.
    for (const QString &name : items(dialog.FileListBox))
        EXPECT_EQ(filter.MatchesFilter(name), name == QLatin1String("x*y") || name == QLatin1String("p|q"))
            << name.toStdString();
    // Shown again, the picks read back as names.
    TSelectFilesDialog again;
    // The names went into the filter in a form that matches literally; a new dialog has to turn
    // them back into plain names.
    again.Prepare(m_tmp.path(), filter);
    EXPECT_EQ(items(again.lbFiles), items(dialog.lbFiles));
    EXPECT_FALSE(again.cbExclude->isChecked());
}

class SelectFilesScreens : public kvtest::ScreenshotTest
{
};

TEST_F(SelectFilesScreens, TheDialog)
{
    QTemporaryDir tmp;
    for (const char *name : {"report.odt", "notes.txt", "x*y", "p|q", "photo.jpg"})
        kvtest::writeFile(tmp.filePath(QLatin1String(name)), "1");
    TTextFilter filter(false, true);
    SetPickedFiles(filter, {"notes.txt", "p|q"}, true);
    shoot("select-files", [&] {
        auto dialog = std::make_unique<TSelectFilesDialog>();
        dialog->Prepare(tmp.path(), filter);
        return dialog;
    }, false);
}

} // namespace
