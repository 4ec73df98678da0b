/*
 * Checks the text viewer from its plain rules up to the real window. The rule tests call the free
 * functions for decoding, line targets, print wrapping, printer settings and finding in a line
 * with tables of cases. The window tests share a fixture that writes a log of three runs, shows it
 * and then drives the dialog through its public methods, reading results from the caret, the
 * selection and the two status texts. Questions are answered by a scripted dialog service, so an
 * answer has to be queued before the call that asks. Exported ZIP and PDF files are read back with
 * external tools, and those tests are skipped where the main tool is missing.
 */
#include "ui/viewer/ShowMemo.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"
#include "ui/viewer/tests/RunLogFixture.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/StyleUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kv;

namespace {

const QString &SectionMark = kvtest::RunLogSectionMark;
const QString &ErrorMark = kvtest::RunLogErrorMark;

void writeRun(const QString &dir, int run, bool errors)
{
    ASSERT_TRUE(kvtest::WriteFixtureRun(dir, run, errors));
}

// Runs 1 and 3 have errors and run 2 has none, so a jump between error marks has to cross a whole
// run.
class ShowMemo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setDialogService(&dialogs);
        logName = tmp.filePath(QStringLiteral("Kelvane.log"));
        writeRun(tmp.path(), 1, true);
        writeRun(tmp.path(), 2, false);
        writeRun(tmp.path(), 3, true);
    }
    // The service is a member of the fixture and is registered by pointer, so it is taken out
    // before the member is destroyed.
    void TearDown() override { setDialogService(nullptr); }

    // A line of -1 puts the caret behind the last line, 1 puts it on the first. The events are
    // processed so that the window has been shown and filled before a test looks at it.
    void showLog(TShowTextDialog &viewer, int line = -1)
    {
        viewer.Execute(QStringLiteral("Log"), logName, QStringLiteral("Previous run"), QStringLiteral("Next run"),
                       SectionMark, QStringLiteral("Previous error"), QStringLiteral("Next error"), ErrorMark,
                       QStringLiteral("Logs|*.log"), ScreenCenterPos, line, stShow, AllShowDlgButtons, 0);
        QCoreApplication::processEvents();
    }

    QString selected(const TShowTextDialog &viewer) const { return viewer.Memo->SelectedText(); }

    QTemporaryDir tmp;
    QString logName;
    ScriptedDialogService dialogs;
};

} // namespace

TEST(ShowMemoRules, ZeroBytesEncodingsAndBoms)
{
    // The fallback flag is set when a chosen code page does not fit the bytes; automatic detection
    // that ends at ANSI is no fallback. In UTF-16 the zero bytes belong to the characters, so
    // removing them before decoding would destroy "aü". The rows with zeros give their length,
    // since a C string would end at the first one.
    const struct {
        const char *name;
        QByteArray bytes;
        int codePage;
        QString text;
        int used;
        bool fallback;
    } rows[] = {
        {"zero bytes anywhere", QByteArray("a\0b\0\0c\0", 7), 0, "abc", Utf8CodePage, false},
        {"utf-8 mark", QByteArray("\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F"), 0, QString::fromUtf8("grüß"), Utf8CodePage, false},
        {"utf-16 le keeps its characters", QByteArray("\xFF\xFE" "a\0\xFC\0", 6), 0, QString::fromUtf8("aü"), Utf16LeCodePage, false},
        {"utf-16 be", QByteArray("\xFE\xFF\0a\0b", 6), 0, "ab", Utf16BeCodePage, false},
        {"no mark, not utf-8: ansi", QByteArray("gr\xFC\xDF"), 0, QString::fromUtf8("grüß"), AnsiCodePage, false},
        {"chosen code page", QByteArray("\x8E"), 437, QString::fromUtf8("Ä"), 437, false},
        {"chosen code page skips its mark", QByteArray("\xEF\xBB\xBFx"), Utf8CodePage, "x", Utf8CodePage, false},
        {"bad bytes fall back to ansi", QByteArray("\xFF\xFF"), Utf8CodePage, QString::fromUtf8("ÿÿ"), AnsiCodePage, true},
        {"crlf", QByteArray("a\r\nb\r\n"), 0, "a\nb\n", Utf8CodePage, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const TLoadedText loaded = DecodeTextBytes(row.bytes, row.codePage, true);
        EXPECT_EQ(loaded.Text, row.text);
        EXPECT_EQ(loaded.CodePage, row.used);
        EXPECT_EQ(loaded.Fallback, row.fallback);
    }
    // Without removal the zero bytes stay (printing a file).
    EXPECT_EQ(DecodeTextBytes(QByteArray("a\0b", 3), 0, false).Text.size(), 3);
}

TEST(ShowMemoRules, LineTargetsAndIndicator)
{
    EXPECT_EQ(TextLineCount(""), 0);
    EXPECT_EQ(TextLineCount("a\nb\n"), 2);
    EXPECT_EQ(TextLineCount("a\nb"), 2);
    // Positions count from 1 and targets from 0, so 5 of 10 gives 4. Values below 1 and values
    // from the last line on lead to the end, behind the last line: 10 of 10 gives 10, not 9. With
    // a single line, position 1 is already the last and gives 1.
    const struct {
        int lpos, lines, target;
    } rows[] = {{1, 10, 0}, {5, 10, 4}, {-1, 10, 10}, {0, 10, 10}, {10, 10, 10}, {11, 10, 10}, {1, 1, 1}};
    for (const auto &row : rows)
        EXPECT_EQ(TargetLine(row.lpos, row.lines), row.target) << row.lpos << " of " << row.lines;
    EXPECT_EQ(LineIndicatorText(11, 11), " Line: 11 of 11");
}

TEST(ShowMemoRules, PrintWrap)
{
    const auto width = [](const QString &s) { return int(s.size()); };  // one unit per character
    // Printed pieces stay narrower than the usable width, and the "* " of a continuation counts:
    // at width 9, "* ccc ddd" would take exactly 9, so "ddd" moves to the next line. Breaks fall
    // behind a blank or backslash or between braces; a longer token is cut. At width 2 even "* b"
    // is too wide, but one character is still taken per line, or the wrapping would never end.
    const struct {
        const char *name;
        QString line;
        int usable;
        QStringList printed;
    } rows[] = {
        {"fits", "short line", 20, {"short line"}},
        {"blanks", "aaa bbb ccc ddd", 9, {"aaa bbb ", "* ccc ", "* ddd"}},
        {"backslashes", "C:\\one\\two\\three.txt", 10, {"C:\\one\\", "* two\\", "* three.t", "* xt"}},
        {"braces", "{a}{b}{c}", 6, {"{a}", "* {b}", "* {c}"}},
        {"no break character", "abcdefghijkl", 6, {"abcde", "* fgh", "* ijk", "* l"}},
        {"a token wider than the page", "x abcdefghij", 6, {"x ", "* abc", "* def", "* ghi", "* j"}},
        {"not even one character fits beside the mark", "abcd", 2, {"a", "* b", "* c", "* d"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WrapPrintLine(row.line, row.usable, width), row.printed);
    }
}

TEST(ShowMemoRules, PrinterSettingsRoundTrip)
{
    // Without an INI name there is nothing to read, so this returns the defaults.
    const TPrinterSettings defaults = LoadPrinterSettings(QString(), QStringLiteral("Printer"));
    EXPECT_EQ(defaults.Margins.Left, 200);
    EXPECT_EQ(defaults.Margins.Top, 150);
    EXPECT_EQ(defaults.Margins.Right, 100);
    EXPECT_EQ(defaults.Margins.Bottom, 150);
    EXPECT_EQ(defaults.FontName, "Courier New");
    EXPECT_EQ(defaults.FontSize, 10);
    EXPECT_EQ(defaults.Orientation, TPrinterSettings::poPortrait);

    QTemporaryDir tmp;
    const QString ini = tmp.filePath("Kelvane.ini");
    TPrinterSettings s = TPrinterSettings::Init();
    s.PrtName = "Office";
    s.Margins = {100, 110, 120, 130};
    s.FontName = "DejaVu Sans Mono";
    s.FontSize = 8;
    s.FontStyle.include(TPrinterSettings::fsItalic);
    s.Orientation = TPrinterSettings::poLandscape;
    SavePrinterSettings(ini, "Printer", s);
    // Saving also sets the global name of the viewer's INI file.
    EXPECT_EQ(ViewIniName, ini);
    const TPrinterSettings read = LoadPrinterSettings(ini, "Printer");
    EXPECT_EQ(read.PrtName, "Office");
    EXPECT_EQ(read.Margins.Left, 100);
    EXPECT_EQ(read.Margins.Bottom, 130);
    EXPECT_EQ(read.FontName, "DejaVu Sans Mono");
    EXPECT_EQ(read.FontSize, 8);
    EXPECT_TRUE(read.FontStyle.contains(TPrinterSettings::fsItalic));
    EXPECT_EQ(read.Orientation, TPrinterSettings::poLandscape);
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::Append));
    // An orientation outside the known values must read as portrait. It goes into a section of its
    // own, so the saved "Printer" section is untouched.
    f.write("\n[Bad]\nOrientation=7\n");
    f.close();
    EXPECT_EQ(LoadPrinterSettings(ini, "Bad").Orientation, TPrinterSettings::poPortrait);
}

TEST(ShowMemoRules, CodePageListComesFromIconv)
{
    QList<TCodePageItem> list;
    ASSERT_TRUE(GetCodePageList(list, "Automatic"));
    ASSERT_GT(list.size(), 10);
    EXPECT_EQ(list.first().Text, " Automatic");
    EXPECT_EQ(list.first().CodePage, 0);
    // The position of the entry depends on the sorting, so the whole list is searched for it.
    bool ansi = false;
    for (const TCodePageItem &item : list)
        ansi |= item.Text == "ANSI - Latin I - (1252)" && item.CodePage == 1252;
    EXPECT_TRUE(ansi);
    // Starts at 2 to compare items 1 and 2 first: the "Automatic" entry at 0 stays on top and is
    // not part of the sorted range.
    for (int i = 2; i < list.size(); ++i)
        EXPECT_LE(list.at(i - 1).Text.compare(list.at(i).Text, Qt::CaseInsensitive), 0);
}

TEST_F(ShowMemo, OpensAtTheEndAndJumpsBetweenSectionsAndErrors)
{
    TShowTextDialog viewer;
    showLog(viewer);
    ASSERT_TRUE(viewer.isVisible());
    const int lines = viewer.LineCount();
    ASSERT_GT(lines, 40);
    // The log ends with a line break, so the caret stands on the empty line behind the last one,
    // and the indicator counts that line too.
    EXPECT_EQ(viewer.CaretLine(), lines + 1);
    EXPECT_EQ(viewer.StatusText(0), LineIndicatorText(lines + 1, lines + 1));
    EXPECT_TRUE(viewer.PrevSectBtn->isVisible());
    EXPECT_EQ(viewer.NextErrBtn->toolTip(), "Next error");

    // Back through the three runs, then past the first.
    QList<int> sectionLines;
    for (int i = 0; i < 3; ++i) {
        viewer.PrevSection();
        EXPECT_EQ(selected(viewer), SectionMark);
        sectionLines.append(viewer.CaretLine());
    }
    EXPECT_TRUE(sectionLines[0] > sectionLines[1] && sectionLines[1] > sectionLines[2]);
    EXPECT_TRUE(viewer.StatusText(1).isEmpty());
    // A jump that finds nothing upward reports it and moves the caret to the start of the text.
    // The downward loop below relies on that to meet the marks from the top.
    viewer.PrevSection();
    EXPECT_EQ(viewer.StatusText(1), "No further sections!");
    EXPECT_EQ(viewer.Memo->Caret(), TTextPos());

    // Forward through the error marks: two runs with two errors each (and their summaries).
    int errors = 0;
    for (;;) {
        viewer.NextError();
        // The second status text stays empty while a mark is found, so its first message ends the
        // loop; the limit of 50 stops a jump that never reports a miss.
        if (!viewer.StatusText(1).isEmpty())
            break;
        EXPECT_EQ(selected(viewer), ErrorMark);
        EXPECT_TRUE(viewer.Memo->BlockText(viewer.Memo->Caret().Line).contains(ErrorMark));
        ++errors;
        ASSERT_LT(errors, 50);
    }
    // A lower bound, because the error summaries of the runs carry the mark as well.
    EXPECT_GE(errors, 4);
    EXPECT_EQ(viewer.StatusText(1), "No further errors!");
    // A downward miss leaves the caret at the end, which is why NextSection() finds nothing from
    // there.
    EXPECT_EQ(viewer.CaretLine(), lines + 1);
    viewer.NextSection();
    EXPECT_EQ(viewer.StatusText(1), "No further sections!");

    // The find dialog's whole-word option also rules the jumps.
    viewer.FindDialog->cbWholeWord->setChecked(true);
    viewer.FindDialog->cbMatchCase->setChecked(true);
    viewer.PrevSection();
    EXPECT_EQ(selected(viewer), SectionMark);
}

TEST_F(ShowMemo, SearchesWithTheFindDialogAndReportsMisses)
{
    TShowTextDialog viewer;
    showLog(viewer, 1);
    EXPECT_EQ(viewer.CaretLine(), 1);
    EXPECT_EQ(viewer.StatusText(0), LineIndicatorText(1, viewer.LineCount() + 1));
    viewer.FindDialog->SetFindText("locked-3.db");
    viewer.FindDialog->SetDown(true);
    viewer.SearchNext(false);
    EXPECT_EQ(selected(viewer), "locked-3.db");
    const int line = viewer.CaretLine();
    EXPECT_EQ(viewer.StatusText(0), LineIndicatorText(line, viewer.LineCount() + 1));
    // Shift+F3 searches the other way: locked-1 lies above.
    viewer.FindDialog->SetFindText("locked-");
    QTest::keyClick(&viewer, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(selected(viewer), "locked-");
    EXPECT_LT(viewer.CaretLine(), line);
    viewer.FindDialog->SetFindText("LOCKED-");
    viewer.FindDialog->cbMatchCase->setChecked(true);
    // Counted before the search, so exactly one new message can be demanded.
    const int before = int(dialogs.calls().size());
    viewer.SearchNext(false);
    ASSERT_EQ(dialogs.calls().size(), before + 1);
    EXPECT_EQ(dialogs.calls().last().message.Text, "\"LOCKED-\" not found!");
    EXPECT_EQ(selected(viewer), "locked-");  // the selection stays
}

TEST_F(ShowMemo, ReloadsALogThatGrowsWhileShown)
{
    TShowTextDialog viewer;
    showLog(viewer);
    const int lines = viewer.LineCount();
    // Appends to the file while the viewer has it open. The caret stood at the end, and after the
    // reload it stands at the new end.
    writeRun(tmp.path(), 4, true);
    viewer.ReloadText();
    EXPECT_GT(viewer.LineCount(), lines);
    EXPECT_EQ(viewer.CaretLine(), viewer.LineCount() + 1);
    EXPECT_TRUE(viewer.Memo->Text().contains("locked-4.db"));
    viewer.hide();
    writeRun(tmp.path(), 5, false);
    viewer.ReloadText();  // hidden: nothing
    EXPECT_FALSE(viewer.Memo->Text().contains("report-5-0"));

    // The shared viewer: a second show of a visible viewer only brings it to the front.
    ShowTextFile("Log", logName, NoPos, stShow, AllShowDlgButtons, TPrinterSettings::Init(), true, 0);
    ASSERT_TRUE(TextViewer);
    TShowTextDialog *shared = TextViewer;
    EXPECT_TRUE(shared->Memo->Text().contains("report-5-0"));
    // The name of the missing file plays no part while the shared viewer is visible: the window,
    // its title and its text stay, and nothing is reported.
    ShowTextFile("Other", tmp.filePath("missing.log"), NoPos, stShow, 0, TPrinterSettings::Init(), true, 0);
    EXPECT_EQ(TextViewer.data(), shared);
    EXPECT_TRUE(shared->windowTitle().startsWith("Log ["));
    // Deleting the window clears TextViewer by itself, so the global never points to a dead
    // viewer.
    delete shared;
    EXPECT_FALSE(TextViewer);

    // A missing file is reported and nothing is shown.
    TShowTextDialog fresh;
    fresh.Execute("Log", tmp.filePath("missing.log"), {}, {}, {}, {}, {}, {}, {}, NoPos, -1, stShow, 0, 0);
    EXPECT_FALSE(fresh.isVisible());
    EXPECT_EQ(dialogs.calls().last().message.Text, "File: \"" + tmp.filePath("missing.log") + "\" not found!");
}

TEST_F(ShowMemo, DeletesSelectedTextOrTheFile)
{
    TShowTextDialog viewer;
    showLog(viewer, 1);
    viewer.FindDialog->SetFindText("report-2-5.odt");
    viewer.FindDialog->SetDown(true);
    viewer.SearchNext(false);
    // After No the text and the selection remain, so the second DeleteText() below asks about the
    // same selection.
    dialogs.answer(mrNo);
    viewer.DeleteText();
    EXPECT_TRUE(viewer.Memo->Text().contains("report-2-5.odt"));
    dialogs.answer(mrYes);
    viewer.DeleteText();
    EXPECT_EQ(dialogs.calls().last().message.Text, "Delete selected text?");
    QFile file(logName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    // The file is written back as UTF-8 with its mark.
    EXPECT_TRUE(saved.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(saved.contains("report-2-5.odt"));
    EXPECT_TRUE(saved.contains("report-2-4.odt\r\n"));  // line breaks as the run wrote them

    // Setting the caret drops the selection, and without one DeleteText() asks about the whole
    // file instead.
    viewer.Memo->SetCaret(viewer.Memo->EndPos());
    dialogs.answer(mrYes);
    viewer.DeleteText();
    EXPECT_EQ(dialogs.calls().last().message.Text, "Delete file \"" + logName + "\"?");
    EXPECT_FALSE(QFile::exists(logName));
    EXPECT_TRUE(viewer.Memo->Text().isEmpty());
    EXPECT_TRUE(viewer.isVisible());  // a modeless viewer stays open
}

TEST_F(ShowMemo, SavesTheLogAsZip)
{
    if (!kvtest::havePeer("unzip"))
        GTEST_SKIP() << "unzip missing";
    TShowTextDialog viewer;
    showLog(viewer);
    const QString zip = tmp.filePath("out/Kelvane.zip");
    QDir().mkpath(tmp.filePath("out"));
    viewer.ExportZip(zip);
    // The export folder is remembered with a slash at the end.
    EXPECT_EQ(viewer.ExportPath(), tmp.filePath("out") + u'/');
    const kvtest::ToolResult test = kvtest::runTool("unzip", {"-t", zip});
    EXPECT_EQ(test.exitCode, 0) << QString::fromUtf8(test.out).toStdString();
    EXPECT_TRUE(test.out.contains("Kelvane.log")) << QString::fromUtf8(test.out).toStdString();
    // With -p, unzip writes the content of the entry to its output, so it can be compared with the
    // log byte for byte.
    const kvtest::ToolResult content = kvtest::runTool("unzip", {"-p", zip, "Kelvane.log"});
    QFile log(logName);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(content.out, log.readAll());
    if (kvtest::havePeer("7zz")) {
        const kvtest::ToolResult seven = kvtest::runTool("7zz", {"t", zip});
        EXPECT_EQ(seven.exitCode, 0) << QString::fromUtf8(seven.out).toStdString();
    }
}

TEST_F(ShowMemo, PrintsToPdfWithHeaderWrapAndSelection)
{
    if (!kvtest::havePeer("pdftotext"))
        GTEST_SKIP() << "pdftotext missing";
    TShowTextDialog viewer;
    showLog(viewer);
    viewer.SetTitle("Run log");
    viewer.PrinterSettings().FontSize = 20;  // two pages
    const QString pdf = tmp.filePath("all.pdf");
    viewer.PrintText(true, false, pdf);
    const kvtest::ToolResult all = kvtest::runTool("pdftotext", {"-layout", pdf, "-"});
    ASSERT_EQ(all.exitCode, 0) << QString::fromUtf8(all.err).toStdString();
    EXPECT_TRUE(all.out.contains("Run log"));
    EXPECT_TRUE(all.out.contains("Page: 1"));
    EXPECT_TRUE(all.out.contains("Page: 2"));
    EXPECT_TRUE(all.out.contains("File: "));
    EXPECT_TRUE(all.out.contains("locked-3.db"));

    // The selected lines, the line where the selection ends included.
    viewer.Memo->SetCaret({});
    viewer.FindDialog->SetFindText("report-2-3.odt");
    viewer.FindDialog->SetDown(true);
    viewer.SearchNext(false);
    const TTextPos start = viewer.Memo->SelectionStart();
    // The selection ends three characters into the next line. Printing works on whole lines, so
    // report-2-4 must appear complete and report-2-5 must not.
    viewer.Memo->Select(start, {start.Line + 1, start.Column + 3});
    const QString part = tmp.filePath("part.pdf");
    viewer.PrintText(true, true, part);
    const kvtest::ToolResult some = kvtest::runTool("pdftotext", {part, "-"});
    EXPECT_TRUE(some.out.contains("report-2-3.odt"));
    EXPECT_TRUE(some.out.contains("report-2-4.odt"));
    EXPECT_FALSE(some.out.contains("report-2-5.odt"));
    EXPECT_FALSE(some.out.contains("Page: 2"));

    // A long line without break characters continues on lines that start with "* ".
    const QString longName = tmp.filePath("long.log");
    QFile f(longName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(400, 'x') + "\r\nend\r\n");
    f.close();
    TPrinterSettings settings = TPrinterSettings::Init();
    // Without a target name the PDF lands beside the file, with ".pdf" appended to its full name.
    PrintTextFile(longName, settings, 0);
    const kvtest::ToolResult wrapped = kvtest::runTool("pdftotext", {"-layout", longName + ".pdf", "-"});
    ASSERT_EQ(wrapped.exitCode, 0);
    EXPECT_TRUE(wrapped.out.contains("* xxxx"));
    // Every "x" of the line arrives once; the header's file name (a random temporary folder) is
    // left out of the count.
    qsizetype xs = 0;
    for (const QByteArray &line : wrapped.out.split('\n'))
        if (!line.contains("long.log"))
            xs += line.count('x');
    // Wrapping may neither lose nor repeat a character at the breaks.
    EXPECT_EQ(xs, 400);
    EXPECT_TRUE(wrapped.out.contains("long.log"));
}

TEST_F(ShowMemo, CodePageChoiceReloadsTheText)
{
    const QString name = tmp.filePath("oem.txt");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The literal is split because "e" is a hex digit and would join the escape before it.
    f.write("Gr\x81\xE1" "e\r\n");  // "Grüße" in code page 437
    f.close();
    // Read as ANSI: 0x81 stays the control character Windows maps it to.
    const QString ansiText = QStringLiteral("Gr") + QChar(0x81) + QChar(0xE1) + QStringLiteral("e\n");
    TShowTextDialog viewer;
    viewer.Execute("Text", name, {}, {}, {}, {}, {}, {}, {}, NoPos, -1, stShow, ShowDlgButton(sbCodepage), 0);
    ASSERT_FALSE(viewer.CodePageList().isEmpty());
    EXPECT_EQ(viewer.Memo->Text(), ansiText);
    viewer.CodePageSelected(437);
    EXPECT_EQ(viewer.Memo->Text(), QString::fromUtf8("Grüße\n"));
    // CodePage() returns the choice, 0 for automatic, and not the page that was detected. After a
    // failed choice it returns the ANSI page that took its place.
    viewer.CodePageSelected(0);  // Automatic
    EXPECT_EQ(viewer.CodePage(), 0);
    EXPECT_EQ(viewer.Memo->Text(), ansiText);
    viewer.CodePageSelected(Utf8CodePage);  // invalid here: falls back with a message
    EXPECT_EQ(viewer.CodePage(), AnsiCodePage);
    EXPECT_EQ(dialogs.calls().last().message.Text, "Invalid code page - Windows default is used!");
}

TEST_F(ShowMemo, KeepsWindowSettingsInTheIni)
{
    const QString ini = tmp.filePath("Kelvane.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[View]\nWidth=640\nHeight=400\nExportPath=/srv/exports/\nFontSize=12\n");
    f.close();
    {
        // This viewer lives in a block of its own: by the time it is destroyed its settings have
        // been written, so the second viewer can read the changed font size from the same INI
        // file.
        TShowTextDialog viewer;
        viewer.LoadViewSettings(ini);
        EXPECT_EQ(viewer.ExportPath(), "/srv/exports/");
        EXPECT_EQ(viewer.Memo->font().pointSize(), 12);
        showLog(viewer);
        // The saved width of 640 applies unless the minimum width of the window is larger; then
        // the minimum wins.
        EXPECT_EQ(viewer.width(), 760 > 640 && viewer.minimumWidth() > 640 ? viewer.minimumWidth() : 640);
        QFont font = viewer.Memo->font();
        font.setPointSize(9);
        viewer.Memo->setFont(font);
    }
    TShowTextDialog again;
    again.LoadViewSettings(ini);
    EXPECT_EQ(again.Memo->font().pointSize(), 9);
}

TEST_F(ShowMemo, LargeTextsLoadAfterTheWindowShows)
{
    const QString name = tmp.filePath("large.log");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 60000; ++i)
        f.write(QStringLiteral("  Copied: /home/ada/Documents/file-%1.odt\r\n").arg(i, 6, 10, QChar(u'0')).toUtf8());
    f.close();
    // 60,000 lines of 47 bytes make 2,820,000 bytes, above the 2,097,152 demanded here. This
    // guards the test: a smaller file might be loaded at once.
    ASSERT_GT(f.size(), 2 << 20);
    TShowTextDialog viewer;
    viewer.Execute("Log", name, {}, {}, {}, {}, {}, {}, {}, NoPos, -1, stShow, AllShowDlgButtons, 0);
    EXPECT_TRUE(viewer.isVisible());
    EXPECT_TRUE(viewer.StatusText(0).isEmpty());  // not loaded yet: the window paints first
    // Loading needs the event loop, so events are processed until the line indicator appears; the
    // number of rounds is limited so that a load that never happens fails the checks below instead
    // of hanging.
    for (int i = 0; i < 1000 && viewer.StatusText(0).isEmpty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(viewer.LineCount(), 60000);
    EXPECT_EQ(viewer.CaretLine(), 60001);
    EXPECT_EQ(viewer.StatusText(0), LineIndicatorText(60001, 60001));
    EXPECT_TRUE(viewer.Memo->BlockText(59999).endsWith("file-059999.odt"));
    EXPECT_TRUE(viewer.Memo->BlockText(0).endsWith("file-000000.odt"));
}

TEST(ShowMemoRules, FindInLine)
{
    // The second value is match case, the third whole word.
    const TFindOptions any{true, false, false};
    const TFindOptions exact{true, true, false};
    const TFindOptions words{true, false, true};
    // The start limits where a hit begins, not where it ends: upward from 5 in "ab ab ab" the hit
    // is at 3, from 8 it is at 6. For whole words, "report reports report" from 1 passes over the
    // hit at 7, because an "s" follows it, and gives 15. A miss is -1.
    const struct {
        const char *name;
        QString line;
        QString what;
        qsizetype start;
        bool upward;
        TFindOptions options;
        qsizetype at;
    } rows[] = {
        {"first at or after start", "ab ab ab", "ab", 1, false, any, 3},
        {"case ignored", "x LOCKED", "locked", 0, false, any, 2},
        {"case kept", "x LOCKED", "locked", 0, false, exact, -1},
        {"upward: begins at or before start", "ab ab ab", "ab", 5, true, any, 3},
        {"upward from the end of the line", "ab ab ab", "ab", 8, true, any, 6},
        {"upward before the line start", "ab", "ab", -1, true, any, -1},
        {"whole word skips a part of a word", "report reports report", "report", 1, false, words, 15},
        {"whole word upward", "report reports x", "report", 15, true, words, 0},
        {"a mark ending in a blank is a whole word", "  *** (1) B:", "  *** ", 0, false, words, 0},
        {"past the end", "abc", "c", 3, false, any, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FindInLine(row.line, row.what, row.start, row.upward, row.options), row.at);
    }
}

TEST_F(ShowMemo, SearchesALargeLogAndShowsItsLines)
{
    // 300,000 lines with an error mark on known lines and one line of 100 KiB.
    const QString name = tmp.filePath("big.log");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF");
    // Indexes from 0 in ascending order, as the downward jumps must meet them; the caret line is
    // one higher.
    const QList<int> marks{1234, 150000, 299990};
    constexpr int Lines = 300000;
    constexpr int LongAt = 200000;
    QByteArray chunk;
    for (int i = 0; i < Lines; ++i) {
        if (marks.contains(i))
            chunk += "  *** (1) B: /home/ada/locked-" + QByteArray::number(i) + ".db\r\n";
        else if (i == LongAt)
            chunk += QByteArray(100 << 10, 'w') + "\r\n";
        else
            chunk += "  Copied: /home/ada/file-" + QByteArray::number(i) + ".odt\r\n";
        // Writes about 1 MiB at a time; the test for the last line makes sure that the rest goes
        // out too.
        if (chunk.size() > (1 << 20) || i == Lines - 1) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.close();
    TShowTextDialog viewer;
    viewer.Execute("Log", name, {}, {}, SectionMark, {}, {}, ErrorMark, {}, NoPos, 1, stShow, AllShowDlgButtons, 0);
    // The text goes in once the window has painted.
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return !viewer.StatusText(0).isEmpty();
    }));
    EXPECT_EQ(viewer.LineCount(), Lines);
    EXPECT_EQ(viewer.CaretLine(), 1);
    for (const int mark : marks) {
        viewer.NextError();
        EXPECT_EQ(viewer.CaretLine(), mark + 1);
        EXPECT_EQ(selected(viewer), ErrorMark);
        EXPECT_EQ(viewer.StatusText(0), LineIndicatorText(mark + 1, Lines + 1));
        // The page must reach down to the line of the mark, so a jump scrolls the view as well as
        // moving the caret.
        EXPECT_GE(viewer.Memo->FirstVisibleLine() + viewer.Memo->PageLines(), mark + 1);  // on screen
    }
    viewer.NextError();
    EXPECT_EQ(viewer.StatusText(1), "No further errors!");
    // The text is in capitals and the file has small letters, so the hit relies on the search
    // ignoring case. The failed jump left the caret at the end, hence the upward search.
    viewer.FindDialog->SetFindText("LOCKED-150000");
    viewer.FindDialog->SetDown(false);
    viewer.SearchNext(false);
    EXPECT_EQ(viewer.CaretLine(), 150001);
    EXPECT_EQ(selected(viewer), "locked-150000");

    // The long line: the caret at its end scrolls the view there; the copy is the selection.
    viewer.Memo->SetCaret({LongAt, 0});
    // True keeps the start of the selection and moves its other end, which selects the 102,400
    // characters of the line.
    viewer.Memo->SetCaret({LongAt, 100 << 10}, true);
    viewer.Memo->EnsureCaretVisible();
    // With more than 100,000 characters to the left of the caret, the scroll value in pixels has
    // to be larger still.
    EXPECT_GT(viewer.Memo->horizontalScrollBar()->value(), 100000);
    EXPECT_EQ(viewer.Memo->SelectedText(), QString(100 << 10, u'w'));
    viewer.Memo->Copy();
    EXPECT_EQ(QApplication::clipboard()->text().size(), 100 << 10);
    const QImage shot = viewer.Memo->viewport()->grab().toImage();
    // The top of the long line in the picture: rows above it times the row height. Two pixels
    // below that there is selection background and no ink, because "w" is a low letter.
    const int row = (LongAt - viewer.Memo->FirstVisibleLine()) * viewer.Memo->fontMetrics().lineSpacing();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, row + 2), viewer.Memo->palette().color(QPalette::Highlight));
}

TEST_F(ShowMemo, ShowsWhyAFileCannotBeRead)
{
    TShowTextDialog viewer;
    showLog(viewer);
    const QString gone = tmp.filePath("gone.log");
    // The log shown before must give way to the error text, so no old content passes for the
    // missing file.
    viewer.ShowText(gone);
    EXPECT_EQ(viewer.Memo->BlockText(0), "*** Error loading file: \"" + gone + "\"");
    EXPECT_TRUE(viewer.Memo->BlockText(1).startsWith("*** "));
    EXPECT_GT(viewer.Memo->BlockText(1).size(), 4);  // the cause
    // A pipe is never opened: it would block the window.
    const QString fifo = tmp.filePath("pipe.log");
    // Opening a pipe that nobody writes to would wait, so the test gets past the next call only if
    // the viewer refuses the pipe first.
    ASSERT_EQ(QProcess::execute("mkfifo", {fifo}), 0);
    viewer.ShowText(fifo);
    EXPECT_EQ(viewer.Memo->BlockText(0), "*** Error loading file: \"" + fifo + "\"");
}

TEST_F(ShowMemo, DeletesASelectionOverSeveralLines)
{
    const QString name = tmp.filePath("few.log");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("one\r\ntwo\r\nthree\r\nfour\r\n");
    f.close();
    TShowTextDialog viewer;
    viewer.Execute("Log", name, {}, {}, {}, {}, {}, {}, {}, NoPos, 1, stShow, AllShowDlgButtons, 0);
    // From behind "on" to behind "thr": the rest of the first line and of the third join to
    // "onee", and the line between them disappears.
    viewer.Memo->Select({0, 2}, {2, 3});
    EXPECT_EQ(viewer.Memo->SelectedText(), "e\ntwo\nthr");
    dialogs.answer(mrYes);
    viewer.DeleteText();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The mark is added although the file had none, and the line breaks remain CRLF, while the
    // text in the viewer uses a plain line feed.
    EXPECT_EQ(f.readAll(), "\xEF\xBB\xBFonee\r\nfour\r\n");
    EXPECT_EQ(viewer.Memo->Text(), "onee\nfour\n");
    // The caret returns to where the deleted text began.
    EXPECT_EQ(viewer.Memo->Caret(), (TTextPos{0, 2}));
}

TEST_F(ShowMemo, PicturesInLightAndDark)
{
    // With the variable set, the pictures stay in that folder; otherwise they go with the
    // temporary one.
    const QString out = qEnvironmentVariable("KV_SCREENSHOT_DIR", tmp.filePath("shots"));
    QDir().mkpath(out);
    SetDarkStyleName(QLatin1String(DarkStyleName));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ApplyDarkStyle(dark);
        TShowTextDialog viewer;
        showLog(viewer);
        // Selects an error mark, so the highlight colour has something to appear on.
        viewer.PrevError();
        QCoreApplication::processEvents();
        ASSERT_FALSE(selected(viewer).isEmpty());
        const QImage area = viewer.Memo->viewport()->grab().toImage();
        // The text in its colour on the base colour, the found mark highlighted.
        const QColor base = viewer.Memo->palette().color(QPalette::Base);
        EXPECT_EQ(base.lightness() < 128, dark);
        QSet<QRgb> colours;
        // Every second pixel in both directions is enough to meet the base, the highlight and the
        // text.
        for (int y = 0; y < area.height(); y += 2)
            for (int x = 0; x < area.width(); x += 2)
                colours.insert(area.pixel(x, y));
        EXPECT_TRUE(colours.contains(base.rgb()));
        EXPECT_TRUE(colours.contains(viewer.Memo->palette().color(QPalette::Highlight).rgb()));
        EXPECT_GT(colours.size(), 3);  // glyphs, not a blank area
        EXPECT_TRUE(viewer.grab().save(QDir(out).filePath(QStringLiteral("viewer-%1.png").arg(dark ? "dark" : "light"))));
    }
    // The style belongs to the whole application, so it is set back to light for the tests that
    // follow.
    ApplyDarkStyle(false);
}
