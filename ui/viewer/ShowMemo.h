#pragma once
// The suite's viewer for text files, first of all the run logs: TShowTextDialog shows a file
// read-only, modal or modeless, with the buttons the caller chooses (open, reload, save as zip,
// font, code page, print, delete, search, previous/next section and error mark). The program
// keeps one shared viewer (TextViewer) that a run reloads while it writes the log it shows.
//
// Loading, line targets, the print wrap and the printer settings are the plain functions below.
// The text area (TTextLineView) reads the file through a line index over a memory map and
// decodes only the lines it paints, searches or prints: a log of any size opens at once.
//
// Linux meaning:
//  - printing goes through Qt PrintSupport: to the CUPS printer PrtName when there is one, else
//    to a PDF file (the print dialog offers both); PrintTextFile without a printer writes
//    "<file>.pdf" beside the file, and the Print button stays enabled without a printer.
//    PrintTextFile prints through a hidden viewer of its own, so a
//    viewer being shown is never taken away.
//  - code pages are those iconv can decode (CodePages.h); the choice opens as a popup menu.
//  - zero bytes are removed from 8-bit text; UTF-16 text (byte-order mark) loses its zero
//    characters after decoding instead, as removing bytes would destroy every character.
//  - text without a byte-order mark reads as UTF-8 when valid, else as ANSI (Windows-1252).
//  - deleting the selected text saves the rest as UTF-8 with a byte-order mark, for the Del key
//    too (the ANSI code page would lose characters), written aside and renamed into place.
//  - neighbouring buttons touch rather than share a pixel.
#include "foundation/program/BuConsts.h"
#include "foundation/run/WinUtils.h"
#include "ui/viewer/CodePages.h"
#include "ui/viewer/LineView.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QRadioButton;
class QStatusBar;

namespace kv {

class TNxButton;
class TSvgImageList;

enum TShowDlgBtn { sbOpen, sbErase, sbPrint, sbSearch, sbSection, sbError, sbFont, sbCodepage, sbExport };
// A set of TShowDlgBtn: bit n = ordinal n (sbOpen 0x001 ... sbExport 0x100).
using TShowDlgButtons = int;
[[nodiscard]] constexpr TShowDlgButtons ShowDlgButton(TShowDlgBtn b) { return 1 << b; }
inline constexpr TShowDlgButtons AllShowDlgButtons = 0x1FF;

enum TShowDlgType { stShow, stModal };

// Reads section ASection of the ini file AIniName (keys "Printer", "TopMargin", "BottomMargin",
// "LeftMargin", "RightMargin", "FontName", "FontSize", "FontStyle", "Orientation"); the defaults
// when either name is empty. Remembers AIniName in ViewIniName.
[[nodiscard]] TPrinterSettings LoadPrinterSettings(const QString &AIniName, const QString &ASection);
// Writes the same keys; nothing when either name is empty. Remembers AIniName in ViewIniName.
void SavePrinterSettings(const QString &AIniName, const QString &ASection, const TPrinterSettings &APrtSettings);

// --- Rules (no widgets)

struct TLoadedText {
    QString Text;          // line breaks as "\n"
    int CodePage = 0;      // the code page used
    bool Fallback = false; // the chosen code page failed; ANSI was used
    bool CrLf = false;     // the file broke its lines with CR LF
};
// Decodes a whole text (the rules TLineIndex follows line by line): ACodePage < 1 by byte-order
// mark (see above), else that code page (its byte-order mark skipped). RemoveZeros drops zero
// bytes (zero characters of UTF-16).
[[nodiscard]] TLoadedText DecodeTextBytes(QByteArray bytes, int ACodePage, bool RemoveZeros);
// Number of lines as the memo counts them: a final line break opens no line.
[[nodiscard]] int TextLineCount(const QString &text);
// The zero-based line to show: LPos - 1 when 0 < LPos < lineCount, else lineCount (the end).
[[nodiscard]] int TargetLine(int LPos, int lineCount);
// " Line: %u of %u".
[[nodiscard]] QString LineIndicatorText(int line, int lines);
// The printed lines of one source line: broken after a blank, backslash or closing brace, or
// between characters when a part holds none; continuation lines start with "* ". width measures
// a text; a line is printed when its width is below usableWidth. A part that cannot hold even one
// character after "* " takes one character anyway, so the wrap always ends.
[[nodiscard]] QStringList WrapPrintLine(const QString &line, int usableWidth,
                                        const std::function<int(const QString &)> &width);

struct TFindOptions {
    bool Down = false;       // the find dialog starts upward after a load
    bool MatchCase = false;
    bool WholeWord = false;
};
// Where SearchText occurs in line: the first match at or after column start, upward the last one
// beginning at or before it (none when start < 0); case and whole words as Options say (a whole
// word has no letter or digit beside it). -1 when there is none.
[[nodiscard]] qsizetype FindInLine(const QString &line, const QString &SearchText, qsizetype start, bool upward,
                                   const TFindOptions &Options);

// --- The viewer

class TShowTextDialog;

// The shared viewer (nullptr while there is none) and the ini file of its window settings.
extern QPointer<TShowTextDialog> TextViewer;
extern QString ViewIniName;

class TFindDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TFindDialog(QWidget *parent = nullptr);
    [[nodiscard]] QString FindText() const;
    void SetFindText(const QString &text);
    [[nodiscard]] TFindOptions Options() const;
    void SetOptions(const TFindOptions &options);
    void SetDown(bool down);

    QLineEdit *edFind;
    QCheckBox *cbWholeWord;
    QCheckBox *cbMatchCase;
    QRadioButton *rbUp;
    QRadioButton *rbDown;
    TNxButton *btFind;
    TNxButton *btCancel;

signals:
    void Find();
};

class TShowTextDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TShowTextDialog(QWidget *parent = nullptr);
    ~TShowTextDialog() override;

    void Execute(const QString &Title, const QString &TextDatei, const QString &PrevCap1, const QString &NextCap1,
                 const QString &SrchText1, const QString &PrevCap2, const QString &NextCap2,
                 const QString &SrchText2, const QString &Filter, QPoint APos, int Line, TShowDlgType DlgType,
                 TShowDlgButtons Buttons, const TPrinterSettings &PrtSettings, int CodePage);
    void Execute(const QString &Title, const QString &TextDatei, const QString &PrevCap1, const QString &NextCap1,
                 const QString &SrchText1, const QString &PrevCap2, const QString &NextCap2,
                 const QString &SrchText2, const QString &Filter, QPoint APos, int Line, TShowDlgType DlgType,
                 TShowDlgButtons Buttons, int CodePage);
    void LoadViewSettings(const QString &AIniName);
    // Reloads the shown file while the viewer is visible.
    void ReloadText();

    // What the buttons run, reachable without their dialogs.
    bool LoadText(const QString &AName);
    void ShowText(const QString &AName);
    bool SearchMemo(bool ScrollAhead, const QString &SearchText, const TFindOptions &Options, bool Reverse);
    void SearchNext(bool Reverse);
    void PrevSection();
    void NextSection();
    void PrevError();
    void NextError();
    void CodePageSelected(int CodePage);
    // Writes the shown file into the zip archive ZipName.
    void ExportZip(const QString &ZipName);
    // Asks and deletes the selected text (saving the rest) or, without a selection, the file.
    void DeleteText();
    // Prints through printer (already set up); all lines or the selected ones.
    void PrintTo(QPrinter &printer, bool SelectedOnly);
    // Prints to the printer PrtName, or without one into the PDF file pdfName (default: the shown
    // file's name + ".pdf"); the print dialog first unless NoDialog.
    void PrintText(bool NoDialog, bool SelectedOnly, const QString &pdfName = QString());

    [[nodiscard]] QString TextName() const { return m_textName; }
    [[nodiscard]] int CodePage() const { return m_codePage; }
    [[nodiscard]] const QList<TCodePageItem> &CodePageList() const { return m_codePageList; }
    [[nodiscard]] TPrinterSettings &PrinterSettings() { return m_printerSettings; }
    [[nodiscard]] QString ExportPath() const { return m_exportPath; }
    [[nodiscard]] TShowDlgType DlgType() const { return m_dlgType; }
    [[nodiscard]] int LineCount() const;
    // The caret's line, counted from 1.
    [[nodiscard]] int CaretLine() const;
    [[nodiscard]] QString StatusText(int panel) const;
    void SetTitle(const QString &title) { m_title = title; }
    // The file the memo's text belongs to, without loading it.
    void SetTextName(const QString &name) { m_textName = name; }

    QWidget *pnTop;
    TNxButton *OpenBtn;
    TNxButton *ExportBtn;
    TNxButton *UpdateBtn;
    TNxButton *FontBtn;
    TNxButton *EncBtn;
    TNxButton *PrintBtn;
    TNxButton *DeleteBtn;
    TNxButton *SearchBtn;
    TNxButton *PrevSectBtn;
    TNxButton *NextSectBtn;
    TNxButton *PrevErrBtn;
    TNxButton *NextErrBtn;
    TNxButton *EndeBtn;
    TTextLineView *Memo;
    QStatusBar *StatusBar;
    TFindDialog *FindDialog;
    QMenu *CodePageMenu;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutButtons(TShowDlgButtons Buttons);
    void placeCloseButton();
    void updateLineIndicator();
    void sectionJump(bool Next, bool Error);
    void selectPrinter();
    // Writes the text without the part from s to e (UTF-8 with a byte-order mark); false on failure.
    bool saveWithout(TTextPos s, TTextPos e);
    void openFile();
    void chooseFont();
    void chooseCodePage();
    void printClicked();
    void exportClicked();
    void saveViewSettings();

    int m_lPos = 0;
    QString m_iniName;
    QString m_exportPath;
    QString m_title;
    QString m_filter;
    QString m_sectText;
    QString m_errText;
    bool m_posFromIni = false;
    TShowDlgType m_dlgType = stShow;
    int m_lWidth = 0;
    int m_codePage = 0;
    QList<TCodePageItem> m_codePageList;
    QString m_textName;
    TPrinterSettings m_printerSettings = TPrinterSettings::Init();
    bool m_crlf = false;
    bool m_printing = false;
    QString m_loadError;  // why the last load failed
    QLabel *m_panels[2];
};

// Shows TextDatei in the shared viewer (creating it, and loading its window settings from
// ViewIniName unless APos is NoPos). A modal show frees the viewer when it ends.
void ShowTextDialog(const QString &Title, const QString &TextDatei, const QString &PrevCap1, const QString &NextCap1,
                    const QString &SrchText1, const QString &PrevCap2, const QString &NextCap2,
                    const QString &SrchText2, const QString &Filter, QPoint APos, int Line, TShowDlgType DlgType,
                    TShowDlgButtons Buttons, const TPrinterSettings &PrtSettings, int CodePage);
void ShowTextFile(const QString &Title, const QString &FileName, QPoint APos, TShowDlgType DlgType,
                  TShowDlgButtons Buttons, const TPrinterSettings &PrtSettings, bool AtEnd, int CodePage);
// Prints AFileName without showing it; nothing when it does not exist.
void PrintTextFile(const QString &AFileName, const TPrinterSettings &APrtSettings, int ACodePage);

} // namespace kv
