// The preview form offscreen: the choice of folders, the search with its message, the options,
// the geometry in the program ini file, and its pictures.
#include "taskeditor/dialogs/PreviewDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/ScreenshotSupport.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// The first character tells the kind of a line: "*" for a folder, a blank for a file and "#" for
// an excluded folder. The second value is the number of files directly in the folder.
TPreviewLine folder(const QString &AName, int ACount)
{
    return {u'*' + AName, ACount, AName, {}, {}};
}
TPreviewLine file(const QString &AName)
{
    // Name, time and size stand in the text joined by bars and again as fields of their own. The
    // fields are what keeps a name with a bar in it whole.
    return {u' ' + AName + QStringLiteral("|01.02.2026 10:00|1 KB"), 0, AName, "01.02.2026 10:00", "1 KB"};
}

// Seven lines: three folders, one excluded folder and three files. The selected view shows 6 of
// them, the view without empty folders 5 and the full view 7. "./docs" and "doc.txt" are rows 4
// and 5 of the selected view.
const std::vector<TPreviewLine> lines = {
    folder("./", 2), file("a.txt"), file("notes|2026.txt"), folder("./empty", 0),
    {"#./skip", 0, "./skip", {}, {}}, folder("./docs", 1), file("doc.txt"),
};

QString cell(const TShowFilePreview &AForm, int ARow, int AColumn)
{
    return AForm.Model->index(ARow, AColumn).data().toString();
}

} // namespace

TEST(ShowFilePreview, TheChoiceRebuildsTheRowsAndTheOptionsSetItUp)
{
    TShowFilePreview form;
    form.Prepare("Preview of backup selection", "/home/u/src", "3 files totaling 3 KB", 0, lines);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Preview of backup selection"));
    EXPECT_TRUE(form.rbSelected->isChecked());
    EXPECT_EQ(form.Model->rowCount(), 6);
    // Splitting the joined text at its bars would give "notes" here.
    EXPECT_EQ(cell(form, 2, 0), QStringLiteral("notes|2026.txt"));
    EXPECT_EQ(cell(form, 3, 1), QStringLiteral("No files"));
    EXPECT_EQ(form.Model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Modified"));
    form.rbNotEmpty->click();
    EXPECT_EQ(form.Model->rowCount(), 5);
    form.rbAll->click();
    EXPECT_EQ(form.Model->rowCount(), 7);
    // In the full view the excluded folder takes row 4 and moves "./docs" down to row 5.
    EXPECT_EQ(cell(form, 4, 1), QStringLiteral("excluded"));
    EXPECT_EQ(form.laHint->text(), QStringLiteral("3 files totaling 3 KB"));

    // The form is prepared again without being built anew, so title, choice and rows of the first
    // use must all give way. Hiding the choice of folders also fixes it to the non-empty ones.
    form.Prepare("t", "/x", "", poNoDirSel | poShowCrTm | poExclude, lines);
    // Without show every child would count as invisible, and the next check would prove nothing.
    form.show();
    EXPECT_FALSE(form.rgDirs->isVisible());
    EXPECT_TRUE(form.rbNotEmpty->isChecked());
    EXPECT_EQ(form.Model->rowCount(), 5); // left-out folders never show
    EXPECT_EQ(form.Model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Created"));

    const std::vector<TPreviewLine> none;
    form.Prepare("t", "/x", "No files", poNotEmpty, none);
    EXPECT_TRUE(form.rbNotEmpty->isChecked());
    EXPECT_EQ(form.Model->rowCount(), 0);
    EXPECT_EQ(form.laHint->text(), QStringLiteral("No files"));
}

TEST(ShowFilePreview, FindNextWalksTheHitsThenSaysNoMoreAndStartsOver)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TShowFilePreview form;
    form.Prepare("t", "/x", "", 0, lines);
    form.show();
    form.edSearch->setText(QStringLiteral("doc"));
    // "doc" is found in rows 4 and 5. The third search has no hit left and reports it, and the one
    // after that begins at the top and finds row 4 again.
    form.btFind->click();
    EXPECT_EQ(form.lvFiles->currentIndex().row(), 4); // the folder ./docs
    form.btFindNext->click();
    EXPECT_EQ(form.lvFiles->currentIndex().row(), 5); // doc.txt
    // Queued before the click, which brings up the message and needs its answer at once.
    dialogs.answer(mrOk);
    form.btFindNext->click();
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls()[0].message.Text, QStringLiteral("No more matches found!"));
    form.btFindNext->click();
    EXPECT_EQ(form.lvFiles->currentIndex().row(), 4); // from the start again
    // No name contains this text literally; its wildcards have to be applied for row 2 to be
    // found.
    form.edSearch->setText(QStringLiteral("?notes*"));
    form.btFind->click();
    EXPECT_EQ(form.lvFiles->currentIndex().row(), 2);
}

TEST(ShowFilePreview, GeometryIsReadOnceAndWrittenWhenTheFormGoes)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Kelvex.ini"));
    {
        TMemIniFile file(ini);
        file.WriteInteger("Preview", "Left", 40);
        file.WriteInteger("Preview", "Top", 50);
        file.WriteInteger("Preview", "Width", 600);
        file.WriteInteger("Preview", "Height", 500);
        ASSERT_FALSE(file.UpdateFile().failed());
    }
    {
        // The form lives in a block of its own because its destructor writes the geometry; the
        // file is read after the block.
        TShowFilePreview form;
        form.Init(ini);
        form.Init(dir.filePath(QStringLiteral("other.ini"))); // only the first name counts
        EXPECT_EQ(form.geometry().size(), QSize(600, 500));
        form.resize(640, 520);
    }
    const TMemIniFile file(ini);
    EXPECT_EQ(file.ReadInteger("Preview", "Width", 0), 640);
    EXPECT_EQ(file.ReadInteger("Preview", "Height", 0), 520);
    // The second Init neither replaced the name nor left a file behind.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("other.ini"))));
}

class PreviewScreens : public kvtest::ScreenshotTest
{
};

TEST_F(PreviewScreens, PreviewInLightAndDark)
{
    shoot(QStringLiteral("selection-preview"), [] {
        auto form = std::make_unique<TShowFilePreview>();
        form->Prepare("Preview of backup selection", "/home/user/Documents/Projects", "3 files totaling 3 KB", 0,
                      lines);
        // setChecked does not emit clicked, so the rows for all folders are put into the model
        // here as well.
        form->rbAll->setChecked(true);
        form->Model->SetIndex(BuildPreviewIndex(lines, TDirShow::All));
        return form;
    });
}
