/*
 * Loads a text file into a window and lets the user search it, jump between sections and errors,
 * change its code page, delete parts of it, zip it and print it. ShowTextDialog picks the owner
 * and creates or reuses the shared viewer, Execute stores the request, and showEvent then loads
 * the text through ShowText and LoadText into the line index that Memo displays. Searching,
 * deleting and printing walk that index line by line. The toolbar jumps and the find dialog share
 * one search text and direction. The decoding, wrapping and searching rules are free functions
 * that need no window.
 */
#include "ui/viewer/ShowMemo.h"

#include "copyengine/ZipWrite.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRadioButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

// The one viewer shared by all callers of ShowTextDialog. It is a child of its owner window, so Qt
// may delete it with that window; the QPointer then turns null and the next call creates a new
// one.
QPointer<TShowTextDialog> TextViewer;
// Set by LoadPrinterSettings and SavePrinterSettings and read when ShowTextDialog creates the
// viewer, so the printer settings have to be loaded or saved before the first viewer if it is to
// find its stored position and font.
QString ViewIniName;

namespace {

constexpr const char *MemoDialogDomain = "dialogs-svg";
// Texts above this size load piece by piece after the window shows.
constexpr qsizetype LargeTextSize = 1 << 20;
const QString ViewSection = QStringLiteral("View");

// The glyphs of the viewer's buttons; the icon set "dialogs" replaces them by name.
const struct {
    const char *name;
    // Null when there is no drawing here; the constructor then takes the picture from DesignedIcon
    // by the same name.
    const char *svg;
} viewerIcons[] = {
    {"doc-open",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2.5 6.5h7l2 2h10v12h-19z" fill="#e8b84a" stroke="#8a6414" stroke-width="1.2" stroke-linejoin="round"/><path d="M2.5 20.5l3-8h18l-3 8z" fill="#f4d27a" stroke="#8a6414" stroke-width="1.2" stroke-linejoin="round"/></svg>)"},
    {"doc-save-zip",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="4" y="2.5" width="16" height="19" rx="1.5" fill="#9fb7d8" stroke="#3d5a80" stroke-width="1.2"/><path d="M12 3v2h-2v2h2v2h-2v2h2v2" fill="none" stroke="#3d5a80" stroke-width="1.6"/><rect x="9.5" y="13.5" width="5" height="5" rx="1" fill="#fff" stroke="#3d5a80" stroke-width="1.2"/></svg>)"},
    {"refresh",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M19 12a7 7 0 1 1-2.1-5" fill="none" stroke="#2e9d3a" stroke-width="2.6" stroke-linecap="round"/><path d="M18.5 2.5v6h-6" fill="none" stroke="#2e9d3a" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/></svg>)"},
    {"font",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 20L9.5 4h2L18 20M5.8 14h9.4" fill="none" stroke="#3f7ccf" stroke-width="2.4" stroke-linejoin="round"/><path d="M16 20h5" stroke="#5a6b80" stroke-width="2"/></svg>)"},
    {"codepage",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="2.5" y="4.5" width="19" height="15" rx="2" fill="#fff" stroke="#5a6b80" stroke-width="1.3"/><text x="12" y="16.5" font-family="DejaVu Sans" font-size="9" font-weight="bold" text-anchor="middle" fill="#3f7ccf">ÄБ</text></svg>)"},
    {"printer",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="6.5" y="2.5" width="11" height="7" fill="#fff" stroke="#5a6b80" stroke-width="1.2"/><rect x="2.5" y="8.5" width="19" height="9" rx="2" fill="#8a9bb0" stroke="#4a5868" stroke-width="1.2"/><rect x="6.5" y="14.5" width="11" height="7" fill="#fff" stroke="#5a6b80" stroke-width="1.2"/><path d="M8.5 17.5h7M8.5 19.5h5" stroke="#3f7ccf"/></svg>)"},
    {"doc-delete",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 2.5h9l4 4v15H4z" fill="#fff" stroke="#5a6b80" stroke-width="1.3" stroke-linejoin="round"/><path d="M12 12l9 9M21 12l-9 9" stroke="#d23c2a" stroke-width="2.6" stroke-linecap="round"/></svg>)"},
    {"doc-view",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 2.5h10l4 4v15H4z" fill="#fff" stroke="#5a6b80" stroke-width="1.3" stroke-linejoin="round"/><circle cx="11" cy="12" r="4" fill="none" stroke="#3f7ccf" stroke-width="2"/><path d="M14 15l6 6" stroke="#3f7ccf" stroke-width="2.6" stroke-linecap="round"/></svg>)"},
    {"goto-prev-sect",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 4h16" stroke="#5a6b80" stroke-width="2.4" stroke-linecap="round"/><path d="M12 20V8M6.5 13.5L12 8l5.5 5.5" fill="none" stroke="#3f7ccf" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/></svg>)"},
    {"goto-next-sect",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 20h16" stroke="#5a6b80" stroke-width="2.4" stroke-linecap="round"/><path d="M12 4v12M6.5 10.5L12 16l5.5-5.5" fill="none" stroke="#3f7ccf" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/></svg>)"},
    {"goto-prev-error",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="5" r="3" fill="#d23c2a"/><path d="M12 21V10M6.5 15.5L12 10l5.5 5.5" fill="none" stroke="#d23c2a" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/></svg>)"},
    {"goto-next-error",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="19" r="3" fill="#d23c2a"/><path d="M12 3v11M6.5 8.5L12 14l5.5-5.5" fill="none" stroke="#d23c2a" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/></svg>)"},
    {"close", nullptr},
};

// Positions in viewerIcons. The constructor adds the pictures in table order and the buttons
// select them by these numbers, so a new icon has to be inserted at the same place in both lists.
enum GlyphIndex { giOpen, giExport, giUpdate, giFont, giCodepage, giPrint, giDelete, giSearch, giPrevSect,
                  giNextSect, giPrevErr, giNextErr, giClose };

int readIniInt(const TMemIniFile &ini, const QString &section, const char *key, int def)
{
    return ini.ReadInteger(section, QLatin1String(key), def);
}

QString fileNameOnly(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// --- Printer settings

TPrinterSettings LoadPrinterSettings(const QString &AIniName, const QString &ASection)
{
    // Remembered before the check for empty names, so an empty name is stored too;
    // LoadViewSettings then returns without doing anything.
    ViewIniName = AIniName;
    TPrinterSettings settings = TPrinterSettings::Init();
    if (AIniName.isEmpty() || ASection.isEmpty())
        return settings;
    const TMemIniFile ini(AIniName);
    settings.PrtName = ini.ReadString(ASection, QStringLiteral("Printer"), QString());
    // Margins are in tenths of a millimetre, the unit PrintTo draws in: 150 is 15 mm.
    settings.Margins.Top = readIniInt(ini, ASection, "TopMargin", 150);
    settings.Margins.Bottom = readIniInt(ini, ASection, "BottomMargin", 150);
    settings.Margins.Left = readIniInt(ini, ASection, "LeftMargin", 200);
    settings.Margins.Right = readIniInt(ini, ASection, "RightMargin", 100);
    settings.FontName = ini.ReadString(ASection, QStringLiteral("FontName"), QStringLiteral("Courier New"));
    settings.FontSize = readIniInt(ini, ASection, "FontSize", 10);
    // The style is stored as a number with one bit per style; the mask keeps the low eight bits,
    // so larger or negative numbers from the file cannot set others.
    settings.FontStyle = decltype(settings.FontStyle)::fromInt(readIniInt(ini, ASection, "FontStyle", 0) & 0xFF);
    const int orientation = readIniInt(ini, ASection, "Orientation", 0);
    // Any number other than 1 counts as portrait.
    settings.Orientation = orientation == 1 ? TPrinterSettings::poLandscape : TPrinterSettings::poPortrait;
    return settings;
}

void SavePrinterSettings(const QString &AIniName, const QString &ASection, const TPrinterSettings &APrtSettings)
{
    // Kept even when nothing is written, as in LoadPrinterSettings.
    ViewIniName = AIniName;
    if (AIniName.isEmpty() || ASection.isEmpty())
        return;
    // The keys have to match those in LoadPrinterSettings. The writes are collected in the object
    // and reach the file with UpdateFile, whose result is ignored here.
    TMemIniFile ini(AIniName);
    ini.WriteString(ASection, QStringLiteral("Printer"), APrtSettings.PrtName);
    ini.WriteInteger(ASection, QStringLiteral("TopMargin"), APrtSettings.Margins.Top);
    ini.WriteInteger(ASection, QStringLiteral("BottomMargin"), APrtSettings.Margins.Bottom);
    ini.WriteInteger(ASection, QStringLiteral("LeftMargin"), APrtSettings.Margins.Left);
    ini.WriteInteger(ASection, QStringLiteral("RightMargin"), APrtSettings.Margins.Right);
    ini.WriteString(ASection, QStringLiteral("FontName"), APrtSettings.FontName);
    ini.WriteInteger(ASection, QStringLiteral("FontSize"), APrtSettings.FontSize);
    ini.WriteInteger(ASection, QStringLiteral("FontStyle"), int(APrtSettings.FontStyle.toInt()));
    ini.WriteInteger(ASection, QStringLiteral("Orientation"), int(APrtSettings.Orientation));
    (void)ini.UpdateFile();
}

// --- Rules

TLoadedText DecodeTextBytes(QByteArray bytes, int ACodePage, bool RemoveZeros)
{
    TLoadedText loaded;
    int bomLength = 0;
    // The mark at the start of the file is looked up even when a code page was chosen, because its
    // length is needed if both name the same page.
    const int bomCodePage = CodePageOfBom(bytes, &bomLength);
    int codePage = ACodePage;
    // A code page below 1 means automatic: the mark decides. If it gives no page either, UTF-8 is
    // tried further down and the Windows default after it.
    if (codePage < 1) {
        codePage = bomCodePage;
    } else if (bomCodePage != codePage) {
        bomLength = 0;  // only the chosen code page's own mark is skipped
    }
    // In UTF-16 a zero byte is half of an ordinary character and a line break takes four bytes, so
    // zeros and CR LF can only be handled after decoding. The other code pages are cleaned as
    // bytes.
    const bool wide = codePage == Utf16LeCodePage || codePage == Utf16BeCodePage;
    QByteArray body = std::move(bytes);
    if (!wide) {
        // One pass over the bytes: zero bytes out, CR LF to LF (cheaper here than in the text).
        char *out = body.data();
        // Reading starts behind the mark and writing at the front of the same buffer. Since at
        // most one byte is written for each byte read, the writer never overtakes the reader and
        // no second buffer is needed.
        const char *in = out + bomLength;
        const char *end = body.constData() + body.size();
        for (; in < end; ++in) {
            if (*in == 0 && RemoveZeros)
                continue;
            // Only a CR directly before an LF is dropped: the bytes of "a\r\nb" become "a\nb",
            // while a lone CR stays in the text.
            if (*in == '\r' && in + 1 < end && in[1] == '\n') {
                loaded.CrLf = true;
                continue;
            }
            *out++ = *in;
        }
        // Cuts off the rest of the old bytes behind the last one written.
        body.truncate(out - body.constData());
    } else {
        body.remove(0, bomLength);
    }
    QString text;
    bool ok = false;
    if (codePage >= 1) {
        ok = DecodeCodePage(body, codePage, text);
        // Reported only for a code page the caller chose. In automatic mode a failed attempt falls
        // back without a notice.
        loaded.Fallback = !ok && ACodePage >= 1;
    } else {
        codePage = Utf8CodePage;
        ok = DecodeCodePage(body, codePage, text);
    }
    if (!ok) {
        // Last resort after any failed decoding; its own result is not checked, so text holds
        // whatever this attempt gives.
        codePage = AnsiCodePage;
        (void)DecodeCodePage(body, codePage, text);
    }
    // The flag still describes the page tried first. After a fallback from UTF-16 the line breaks
    // are therefore handled here too, since the byte pass was left out.
    if (wide) {
        if (RemoveZeros)
            text.remove(QChar(0));
        loaded.CrLf = text.contains(QLatin1String("\r\n"));
        if (loaded.CrLf)
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    }
    loaded.Text = std::move(text);
    // The page that was really used, which can differ from ACodePage after automatic detection or
    // a fallback.
    loaded.CodePage = codePage;
    return loaded;
}

// A final line break ends the last line and does not start another one: "a\nb" and "a\nb\n" both
// have two lines, and an empty text has none.
int TextLineCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const int breaks = int(text.count(u'\n'));
    return text.endsWith(u'\n') ? breaks : breaks + 1;
}

// Turns a line position counted from 1 into an index counted from 0. Everything outside 1 to
// lineCount - 1 gives lineCount, which stands for the end of the text: with 10 lines, 3 gives 2,
// while -1, 0 and 10 all give 10.
int TargetLine(int LPos, int lineCount)
{
    return LPos > 0 && LPos < lineCount ? LPos - 1 : lineCount;
}

QString LineIndicatorText(int line, int lines)
{
    return QStringLiteral(" Line: %1 of %2").arg(line).arg(lines);
}

// Splits a line into pieces narrower than usableWidth, at a space, backslash or closing brace
// where possible, and starts each continuation with "* ". With one unit per character and a width
// of 8, "aaa bbb ccc" gives "aaa ", "* bbb " and "* ccc". The break character stays at the end of
// its piece, so no text is lost.
QStringList WrapPrintLine(const QString &line, int usableWidth, const std::function<int(const QString &)> &width)
{
    QStringList printed;
    QString prefix;
    QString rest = line;
    // Strictly smaller: a text exactly as wide as the usable width is already wrapped.
    const auto fits = [&](const QString &text) { return width(text) < usableWidth; };
    while (!rest.isEmpty() && !fits(prefix + rest)) {
        QString part;
        for (;;) {
            // Finds the nearest of the three break characters. The piece grows by one such segment
            // per round for as long as it still fits together with the prefix.
            qsizetype stop = -1;
            for (const QChar br : {QChar(u' '), QChar(u'\\'), QChar(u'}')}) {
                const qsizetype at = rest.indexOf(br);
                if (at >= 0 && (stop < 0 || at < stop))
                    stop = at;
            }
            if (stop >= 0 && fits(prefix + part + rest.left(stop + 1))) {
                part += rest.left(stop + 1);
                rest.remove(0, stop + 1);
                continue;
            }
            // Not even the first segment fits, as with a long word, so the piece is filled
            // character by character up to the width.
            if (part.isEmpty()) {
                while (!rest.isEmpty() && fits(prefix + part + rest.at(0))) {
                    part += rest.at(0);
                    rest.remove(0, 1);
                }
            }
            break;
        }
        // Not even one character fits beside the prefix: take one anyway so the wrap ends.
        if (part.isEmpty()) {
            part = rest.left(1);
            rest.remove(0, 1);
        }
        printed.append(prefix + part);
        // Set after the first piece is stored, so only the continuations carry the prefix; it
        // counts in each later width check.
        prefix = QStringLiteral("* ");
    }
    // An empty line still gives one empty entry, so a blank line takes up its height on the
    // printed page.
    if (!rest.isEmpty() || printed.isEmpty())
        printed.append(prefix + rest);
    return printed;
}

// Returns the column of the match or -1. Downward it is the first match starting at start or
// later, upward the last one starting at start or earlier. It looks at a single line, so a match
// cannot run across a line break.
qsizetype FindInLine(const QString &line, const QString &SearchText, qsizetype start, bool upward,
                     const TFindOptions &Options)
{
    const Qt::CaseSensitivity cs = Options.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // A whole word has no letter or digit on either side. Searching "cat" in "concat cat" rejects
    // column 3 because of the "n" before it and accepts column 7. An underscore counts as a
    // boundary.
    const auto whole = [&](qsizetype at) {
        const qsizetype end = at + SearchText.size();
        return (at == 0 || !line.at(at - 1).isLetterOrNumber()) && (end == line.size() || !line.at(end).isLetterOrNumber());
    };
    // SearchMemo passes -1 when an upward search starts at column 0. This has to mean no match
    // here, because lastIndexOf would count a negative start from the end of the line.
    if (SearchText.isEmpty() || start < 0 || (upward && line.isEmpty()))
        return -1;
    // For the lines above the first one SearchMemo passes the line's length as start, so it is
    // limited to the last character.
    qsizetype at = upward ? line.lastIndexOf(SearchText, std::min(start, line.size() - 1), cs)
                          : line.indexOf(SearchText, start, cs);
    // Moves one character past each rejected match. Upward it stops at column 0, since a start of
    // -1 would begin again at the end of the line and the loop might never finish.
    while (at >= 0 && Options.WholeWord && !whole(at))
        at = upward ? (at > 0 ? line.lastIndexOf(SearchText, at - 1, cs) : -1) : line.indexOf(SearchText, at + 1, cs);
    return at;
}

// --- TFindDialog

TFindDialog::TFindDialog(QWidget *parent)
    : QDialog(parent),
      edFind(new QLineEdit(this)),
      cbWholeWord(new QCheckBox(QStringLiteral("Whole words only"), this)),
      cbMatchCase(new QCheckBox(QStringLiteral("Match case"), this)),
      rbUp(new QRadioButton(QStringLiteral("Up"))),
      rbDown(new QRadioButton(QStringLiteral("Down"))),
      btFind(new TNxButton(this)),
      btCancel(new TNxButton(this))
{
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(QStringLiteral("Find"));
    edFind->setObjectName(QStringLiteral("edFind"));
    cbWholeWord->setObjectName(QStringLiteral("cbWholeWord"));
    cbMatchCase->setObjectName(QStringLiteral("cbMatchCase"));
    btFind->setObjectName(QStringLiteral("btFind"));
    btFind->setText(QStringLiteral("&Find next"));
    btFind->setDefault(true);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setText(QStringLiteral("Cancel"));
    auto *direction = new QGroupBox(QStringLiteral("Direction"), this);
    direction->setObjectName(QStringLiteral("gbDirection"));
    auto *directionLayout = new QHBoxLayout(direction);
    rbUp->setObjectName(QStringLiteral("rbUp"));
    rbDown->setObjectName(QStringLiteral("rbDown"));
    // The radio buttons were created without a parent. The layout makes them children of the group
    // box, and as siblings there they exclude each other.
    directionLayout->addWidget(rbUp);
    directionLayout->addWidget(rbDown);
    rbDown->setChecked(true);
    auto *label = new QLabel(QStringLiteral("Find what:"), this);
    label->setObjectName(QStringLiteral("laFind"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(edFind, 0, 1);
    grid->addWidget(btFind, 0, 2);
    grid->addWidget(cbWholeWord, 1, 0, 1, 2);
    grid->addWidget(btCancel, 1, 2);
    grid->addWidget(cbMatchCase, 2, 0);
    grid->addWidget(direction, 2, 1);
    // The click is passed on as the dialog's own Find signal. The dialog does no searching and
    // stays open; the viewer reads its text and options when the signal arrives.
    connect(btFind, &QPushButton::clicked, this, &TFindDialog::Find);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last, when the captions to be translated have all been set.
    TranslateComponent(this, QLatin1String(MemoDialogDomain));
}

QString TFindDialog::FindText() const
{
    return edFind->text();
}

void TFindDialog::SetFindText(const QString &text)
{
    edFind->setText(text);
}

TFindOptions TFindDialog::Options() const
{
    // The values are assigned by position, so their order has to follow the members of
    // TFindOptions.
    return {rbDown->isChecked(), cbMatchCase->isChecked(), cbWholeWord->isChecked()};
}

void TFindDialog::SetOptions(const TFindOptions &options)
{
    SetDown(options.Down);
    cbMatchCase->setChecked(options.MatchCase);
    cbWholeWord->setChecked(options.WholeWord);
}

void TFindDialog::SetDown(bool down)
{
    (down ? rbDown : rbUp)->setChecked(true);
}

// --- TShowTextDialog

TShowTextDialog::TShowTextDialog(QWidget *parent)
    : QDialog(parent),
      pnTop(new QWidget(this)),
      OpenBtn(new TNxButton(pnTop)),
      ExportBtn(new TNxButton(pnTop)),
      UpdateBtn(new TNxButton(pnTop)),
      FontBtn(new TNxButton(pnTop)),
      EncBtn(new TNxButton(pnTop)),
      PrintBtn(new TNxButton(pnTop)),
      DeleteBtn(new TNxButton(pnTop)),
      SearchBtn(new TNxButton(pnTop)),
      PrevSectBtn(new TNxButton(pnTop)),
      NextSectBtn(new TNxButton(pnTop)),
      PrevErrBtn(new TNxButton(pnTop)),
      NextErrBtn(new TNxButton(pnTop)),
      EndeBtn(new TNxButton(pnTop)),
      Memo(new TTextLineView(this)),
      StatusBar(new QStatusBar(this)),
      FindDialog(new TFindDialog(this)),
      CodePageMenu(new QMenu(this)),
      imlGlyphs(new TSvgImageList(this, QSize(24, 24)))
{
    setObjectName(QStringLiteral("TShowTextDialog"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    Memo->setObjectName(QStringLiteral("Memo"));
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    CodePageMenu->setObjectName(QStringLiteral("CodePageMenu"));
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setProperty("kvNoTranslate", true);
    QFont memoFont(QStringLiteral("Courier New"), 10);
    memoFont.setStyleHint(QFont::Monospace);
    Memo->setFont(memoFont);
    // The filter sees the keys before the text view does, which is how Escape and Delete work
    // while the text has the focus.
    Memo->installEventFilter(this);
    // Caret moves by mouse or keys update the line shown in the status bar.
    connect(Memo, &TTextLineView::CaretMoved, this, &TShowTextDialog::updateLineIndicator);

    for (int i = 0; i < 2; ++i) {
        m_panels[i] = new QLabel(StatusBar);
        m_panels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_panels[i]->setProperty("kvNoTranslate", true);
    }
    m_panels[0]->setFixedWidth(200);
    StatusBar->addWidget(m_panels[0]);
    StatusBar->addWidget(m_panels[1], 1);
    StatusBar->setSizeGripEnabled(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnTop);
    layout->addWidget(Memo, 1);
    layout->addWidget(StatusBar);

    // Added in table order, which gives each picture the index named in GlyphIndex.
    for (const auto &icon : viewerIcons)
        imlGlyphs->add(QLatin1String(icon.name),
                       icon.svg ? QByteArray(icon.svg) : DesignedIcon(QLatin1String(icon.name)));
    LoadSvgIcons(QStringLiteral("dialogs"), {imlGlyphs});
    imlGlyphs->scale(96, PixelsPerInch(this));

    // A button without a caption is a narrow one with only a picture. The section and error
    // buttons have no hint here, because Execute sets theirs from the caller's texts.
    const struct {
        TNxButton *button;
        const char *name;
        const char *caption;
        const char *hint;
        int glyph;
    } buttons[] = {
        {OpenBtn, "OpenBtn", "&Open", nullptr, giOpen},
        {ExportBtn, "ExportBtn", nullptr, "Save as zip", giExport},
        {UpdateBtn, "UpdateBtn", nullptr, "Update", giUpdate},
        {FontBtn, "FontBtn", nullptr, "Select font", giFont},
        {EncBtn, "EncBtn", nullptr, "Select codepage", giCodepage},
        {PrintBtn, "PrintBtn", "&Print", nullptr, giPrint},
        {DeleteBtn, "DeleteBtn", "&Delete", nullptr, giDelete},
        {SearchBtn, "SearchBtn", "&Search", nullptr, giSearch},
        {PrevSectBtn, "PrevSectBtn", nullptr, nullptr, giPrevSect},
        {NextSectBtn, "NextSectBtn", nullptr, nullptr, giNextSect},
        {PrevErrBtn, "PrevErrBtn", nullptr, nullptr, giPrevErr},
        {NextErrBtn, "NextErrBtn", nullptr, nullptr, giNextErr},
        {EndeBtn, "EndeBtn", "Close", nullptr, giClose},
    };
    const int height = ScaleByFormDpi(32, this);
    for (const auto &b : buttons) {
        b.button->setObjectName(QLatin1String(b.name));
        b.button->SetImages(imlGlyphs);
        b.button->SetImageIndex(b.glyph);
        b.button->SetLayout(blGlyphLeft);
        // Buttons take the focus by the Tab key only, so a mouse click on one leaves it in the
        // text and the keys go on working there.
        b.button->setFocusPolicy(Qt::TabFocus);
        if (b.caption)
            b.button->setText(QLatin1String(b.caption));
        if (b.hint)
            b.button->setToolTip(QLatin1String(b.hint));
        // Buttons with a caption are at least 90 units wide and grow with their text; the others
        // are 34 wide. layoutButtons uses these widths to place the row.
        const int width = b.caption ? std::max(ScaleByFormDpi(90, this), b.button->sizeHint().width())
                                    : ScaleByFormDpi(34, this);
        b.button->resize(width, height);
    }
    EndeBtn->SetCancel(true);
    pnTop->setFixedHeight(height + 4);
    // The button row has no layout, so the close button has to be moved by hand whenever the panel
    // changes its width.
    pnTop->installEventFilter(this);

    connect(OpenBtn, &QPushButton::clicked, this, &TShowTextDialog::openFile);
    connect(ExportBtn, &QPushButton::clicked, this, &TShowTextDialog::exportClicked);
    // An empty name means the current file, so this reads it again from the disk.
    connect(UpdateBtn, &QPushButton::clicked, this, [this] { ShowText(QString()); });
    connect(FontBtn, &QPushButton::clicked, this, &TShowTextDialog::chooseFont);
    connect(EncBtn, &QPushButton::clicked, this, &TShowTextDialog::chooseCodePage);
    connect(PrintBtn, &QPushButton::clicked, this, &TShowTextDialog::printClicked);
    connect(DeleteBtn, &QPushButton::clicked, this, &TShowTextDialog::DeleteText);
    // The find dialog does not block the viewer, so the user can go on reading and keep searching
    // from either window.
    connect(SearchBtn, &QPushButton::clicked, this, [this] {
        FindDialog->move(GetTopRightPos(SearchBtn));
        FindDialog->show();
        FindDialog->raise();
    });
    connect(PrevSectBtn, &QPushButton::clicked, this, &TShowTextDialog::PrevSection);
    connect(NextSectBtn, &QPushButton::clicked, this, &TShowTextDialog::NextSection);
    connect(PrevErrBtn, &QPushButton::clicked, this, &TShowTextDialog::PrevError);
    connect(NextErrBtn, &QPushButton::clicked, this, &TShowTextDialog::NextError);
    // A modal viewer has to end its exec loop with reject, while a modeless one is closed and
    // passes through closeEvent, which keeps its width.
    connect(EndeBtn, &QPushButton::clicked, this, [this] { m_dlgType == stModal ? reject() : (void)close(); });
    connect(FindDialog, &TFindDialog::Find, this, [this] { SearchNext(false); });

    m_exportPath = GetDocumentsDir();
    resize(ScaleByFormDpi(760, this), ScaleByFormDpi(520, this));
    // showEvent sets the window to this width, so it needs a value before the window is first
    // shown.
    m_lWidth = width();
    layoutButtons(AllShowDlgButtons);
    TranslateComponent(this, QLatin1String(MemoDialogDomain));
}

TShowTextDialog::~TShowTextDialog()
{
    // Runs while the child widgets still exist, as the font is read from Memo. Nothing is written
    // unless LoadViewSettings has accepted an ini file before.
    saveViewSettings();
}

// Places the shown buttons side by side; hidden ones leave no gap. If only the font and code page
// buttons are shown, each 34 wide, they stand at 2 and 36. With x then at 70 and a close button 90
// wide, the window can shrink to 168.
void TShowTextDialog::layoutButtons(TShowDlgButtons Buttons)
{
    // One flag can control several buttons: Update follows Open, and the section and error buttons
    // come in pairs.
    const struct {
        TNxButton *button;
        TShowDlgBtn flag;
    } order[] = {
        {OpenBtn, sbOpen},     {ExportBtn, sbExport},    {UpdateBtn, sbOpen},       {FontBtn, sbFont},
        {EncBtn, sbCodepage},  {PrintBtn, sbPrint},      {DeleteBtn, sbErase},      {SearchBtn, sbSearch},
        {PrevSectBtn, sbSection}, {NextSectBtn, sbSection}, {PrevErrBtn, sbError}, {NextErrBtn, sbError},
    };
    int x = 2;
    for (const auto &item : order) {
        const bool shown = Buttons & ShowDlgButton(item.flag);
        item.button->setVisible(shown);
        if (!shown)
            continue;
        item.button->move(x, 2);
        x += item.button->width();
    }
    // Room for every shown button and the close button beside them.
    setMinimumWidth(x + EndeBtn->width() + 8);
    placeCloseButton();
}

void TShowTextDialog::placeCloseButton()
{
    EndeBtn->move(pnTop->width() - EndeBtn->width() - 2, 2);
}

bool TShowTextDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pnTop && event->type() == QEvent::Resize)
        placeCloseButton();
    if (watched == Memo) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Only for the modal viewer. Returning true consumes the key, so it does not reach the
            // text view or the dialog after the viewer has been closed.
            if (key->key() == Qt::Key_Escape && m_dlgType == stModal) {
                reject();
                return true;
            }
        } else if (event->type() == QEvent::KeyRelease) {
            // Handled on release, after the press has been processed, so the caret has already
            // moved when the line is shown.
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Delete && Memo->HasSelection())
                DeleteText();
            updateLineIndicator();
        } else if (event->type() == QEvent::MouseButtonPress) {
            updateLineIndicator();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TShowTextDialog::Execute(const QString &Title, const QString &TextDatei, const QString &PrevCap1,
                              const QString &NextCap1, const QString &SrchText1, const QString &PrevCap2,
                              const QString &NextCap2, const QString &SrchText2, const QString &Filter, QPoint APos,
                              int Line, TShowDlgType DlgType, TShowDlgButtons Buttons,
                              const TPrinterSettings &PrtSettings, int CodePage)
{
    // Stored before the call below, because that one can show the window, and selectPrinter then
    // checks the printer name in these settings.
    m_printerSettings = PrtSettings;
    Execute(Title, TextDatei, PrevCap1, NextCap1, SrchText1, PrevCap2, NextCap2, SrchText2, Filter, APos, Line,
            DlgType, Buttons, CodePage);
}

void TShowTextDialog::Execute(const QString &Title, const QString &TextDatei, const QString &PrevCap1,
                              const QString &NextCap1, const QString &SrchText1, const QString &PrevCap2,
                              const QString &NextCap2, const QString &SrchText2, const QString &Filter, QPoint APos,
                              int Line, TShowDlgType DlgType, TShowDlgButtons Buttons, int CodePage)
{
    // A viewer already on the screen only changes its file, if the new one exists, and comes to
    // the front. Its title, buttons, search texts and window type stay as they were set when it
    // was opened.
    if (isVisible()) {
        if (QFileInfo(TextDatei).isFile())
            ShowText(TextDatei);
        raise();
        activateWindow();
        return;
    }
    // A position loaded from the ini file takes precedence over the caller's.
    if (!m_posFromIni)
        SetFormPosition(this, APos);
    m_title = Title;
    setWindowTitle(Title + QStringLiteral(" [") + TextDatei + u']');
    m_filter = Filter;
    // Evaluated by ShowText on each load through TargetLine; -1 leads to the end of the text.
    m_lPos = Line;
    layoutButtons(Buttons);
    // Search texts and hints are taken over only together with their buttons, so the texts of an
    // earlier request stay when the buttons are hidden.
    if (Buttons & ShowDlgButton(sbSection)) {
        m_sectText = SrchText1;
        PrevSectBtn->setToolTip(PrevCap1);
        NextSectBtn->setToolTip(NextCap1);
    }
    if (Buttons & ShowDlgButton(sbError)) {
        m_errText = SrchText2;
        PrevErrBtn->setToolTip(PrevCap2);
        NextErrBtn->setToolTip(NextCap2);
    }
    // The list is fetched once and then kept for the life of the viewer.
    if ((Buttons & ShowDlgButton(sbCodepage)) && m_codePageList.isEmpty())
        (void)GetCodePageList(m_codePageList, QStringLiteral("Automatic"));
    // Zero means not chosen yet. Later calls keep the page in use, so a choice the user made in
    // the menu survives closing and opening the viewer.
    if (m_codePage == 0)
        m_codePage = CodePage;
    m_dlgType = DlgType;
    // Without the file the window is not opened, and m_textName keeps the file of the last
    // successful request.
    if (!QFileInfo(TextDatei).isFile()) {
        ErrorDialog(QStringLiteral("File: ") + QStringLiteral("\"%1\" not found!").arg(TextDatei));
        return;
    }
    m_textName = TextDatei;
    // No text is loaded here. Both ways of opening lead to showEvent, which reads m_textName, so
    // the name has to be set first. exec returns only when the viewer has been closed.
    if (DlgType == stModal) {
        exec();
        return;
    }
    show();
    // Opened from a dialog after a run, the viewer must not end up under that dialog.
    raise();
    activateWindow();
}

void TShowTextDialog::selectPrinter()
{
    // Linux: without any printer the output goes to a PDF file, so printing stays possible.
    const QStringList printers = QPrinterInfo::availablePrinterNames();
    if (printers.isEmpty()) {
        // PrintText takes an empty printer name as the order to write a PDF file.
        m_printerSettings.PrtName.clear();
        return;
    }
    // A stored printer that no longer exists is replaced by the system's default one.
    if (!printers.contains(m_printerSettings.PrtName))
        m_printerSettings.PrtName = QPrinterInfo::defaultPrinterName();
}

void TShowTextDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    selectPrinter();
    // Brings back the width kept by closeEvent or read from the ini file; the height stays as it
    // is.
    resize(m_lWidth, height());
    KeepFormOnScreen(this);
    // A large file loads once the window has painted itself.
    if (QFileInfo(m_textName).size() > LargeTextSize)
        QTimer::singleShot(0, this, [this] { ShowText(QString()); });
    else
        ShowText(QString());
    raise();
    Memo->setFocus();
}

void TShowTextDialog::closeEvent(QCloseEvent *event)
{
    m_lWidth = width();
    QDialog::closeEvent(event);
}

// Opens the file in Memo's line index and returns false when it cannot be read. An empty name
// reloads the current file; any other one becomes the current name even if loading fails. It does
// not place the caret, which is left to the callers.
bool TShowTextDialog::LoadText(const QString &AName)
{
    if (!AName.isEmpty())
        m_textName = AName;
    m_loadError.clear();
    TLineIndex &index = Memo->Index();
    // Anything but a regular file (a pipe would block the open) is not read.
    if (!QFileInfo(m_textName).isFile() && QFileInfo::exists(m_textName))
        return false;
    if (!index.Open(m_textName, m_codePage)) {
        // Added by ShowText below its own message. It stays empty when the name is no regular
        // file, because the index has not been asked then.
        m_loadError = index.ErrorText();
        // The view displays the index directly, so it has to be told after a failed opening as
        // well as after a successful one.
        Memo->IndexChanged();
        return false;
    }
    m_crlf = index.CrLf();
    Memo->IndexChanged();
    if (index.Fallback()) {
        ErrorDialogAt(GetBottomRightPos(EncBtn), QStringLiteral("Invalid code page - Windows default is used!"));
        // From now on the page really used is the chosen one: the menu marks it, and the next
        // reload does not bring the same message again.
        m_codePage = AnsiCodePage;
    }
    return true;
}

int TShowTextDialog::LineCount() const
{
    return Memo->Index().LineCount();
}

int TShowTextDialog::CaretLine() const
{
    // Counted from 1 for display, while the caret itself counts from 0.
    return Memo->Caret().Line + 1;
}

QString TShowTextDialog::StatusText(int panel) const
{
    // Panel 0 shows the line position and panel 1 the result of the last jump. Other numbers are
    // outside the array and are not checked.
    return m_panels[panel]->text();
}

// Loads the text and puts the caret at the requested line. A failure is written into the text area
// in place of the file's content, so the window stays usable.
void TShowTextDialog::ShowText(const QString &AName)
{
    // LoadText can open a message box, which runs its own event loop; the viewer may be deleted in
    // the meantime. The pointer shows this before any member is used again.
    QPointer<TShowTextDialog> self(this);
    const bool loaded = LoadText(AName);
    if (!self)
        return;  // closed while the code-page message was shown
    if (!loaded) {
        QString text = QStringLiteral("*** ")
                     + QStringLiteral("Error loading file: \"%1\"").arg(AName.isEmpty() ? m_textName : AName);
        if (!m_loadError.isEmpty())
            text += QStringLiteral("\n*** ") + m_loadError;
        Memo->SetText(text);
        return;
    }
    const int lines = LineCount();
    // Counted from 0, or equal to lines when the end of the text is wanted.
    const int target = TargetLine(m_lPos, lines);
    // The end may have no block of its own, in which case the caret goes behind the last
    // character.
    Memo->SetCaret(target < Memo->Index().BlockCount() ? TTextPos{target, 0} : Memo->EndPos());
    if (target == lines)
        Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
    else
        Memo->EnsureCaretVisible();
    m_panels[0]->setText(LineIndicatorText(target + 1, lines + 1));
    // After each load the search runs upward until the user or a jump changes the direction.
    FindDialog->SetDown(false);
}

void TShowTextDialog::updateLineIndicator()
{
    m_panels[0]->setText(LineIndicatorText(CaretLine(), LineCount() + 1));
}

bool TShowTextDialog::SearchMemo(bool ScrollAhead, const QString &SearchText, const TFindOptions &Options,
                                 bool Reverse)
{
    // An empty text still has one block, an empty one, so the block count alone does not show that
    // there is nothing to search.
    if (SearchText.isEmpty() || (Memo->Index().BlockCount() == 1 && Memo->BlockText(0).isEmpty()))
        return false;
    // Reverse turns the chosen direction around: with Down set, a normal search goes down and a
    // reversed one up; with Down not set it is the other way round.
    const bool upward = Options.Down == Reverse;
    // Down from the selection's end, up from before its start, as a text document finds.
    const TTextPos from = upward ? Memo->SelectionStart() : Memo->SelectionEnd();
    qsizetype column = -1;
    const int line = Memo->Index().ScanLines(from.Line, upward, [&](int i, const QString &text) {
        // Only the first line starts at the selection; the others are searched from their near
        // end. Upward the start is one column before the selection, so the match just found is not
        // found again. At column 0 this gives -1 and the scan goes on to the line above.
        const qsizetype start = i != from.Line ? (upward ? text.size() : 0) : (upward ? from.Column - 1 : from.Column);
        column = FindInLine(text, SearchText, start, upward, Options);
        // True ends the scan at this line, and column then holds the place of the match within it.
        return column >= 0;
    });
    if (line < 0)
        return false;
    // Selecting the match also sets the starting point of the next search.
    Memo->Select({line, int(column)}, {line, int(column + SearchText.size())});
    Memo->EnsureCaretVisible();
    // Scrolls a little further so that more of what follows the match comes into view, unless the
    // line found is already the first visible one or above it.
    if (ScrollAhead && Memo->FirstVisibleLine() < line)
        Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->value() + 2);
    return true;
}

void TShowTextDialog::SearchNext(bool Reverse)
{
    if (SearchMemo(false, FindDialog->FindText(), FindDialog->Options(), Reverse)) {
        updateLineIndicator();
        return;
    }
    // The search does not start again at the other end; at the last match it ends with this
    // message.
    ErrorDialog(QStringLiteral("\"%1\" not found!").arg(FindDialog->FindText()));
}

void TShowTextDialog::sectionJump(bool Next, bool Error)
{
    // The text and direction are written into the find dialog, so F3 afterwards repeats the jump.
    // The dialog's options for case and whole words apply to the jumps too.
    FindDialog->SetFindText(Error ? m_errText : m_sectText);
    FindDialog->SetDown(Next);
    if (SearchMemo(Next, FindDialog->FindText(), FindDialog->Options(), false)) {
        m_panels[1]->clear();
    } else {
        // Without a further match the caret goes to the start of the last line or to the beginning
        // of the text, so a jump in the opposite direction searches from that end.
        const TTextPos at = Next ? TTextPos{Memo->EndPos().Line, 0} : TTextPos();
        if (Next && Error) {
            // The caret moves without scrolling the view.
            const int scroll = Memo->verticalScrollBar()->value();
            Memo->SetCaret(at);
            Memo->verticalScrollBar()->setValue(scroll);
        } else {
            Memo->SetCaret(at);
            Memo->EnsureCaretVisible();
        }
        m_panels[1]->setText(Error ? QStringLiteral("No further errors!") : QStringLiteral("No further sections!"));
    }
    updateLineIndicator();
}

void TShowTextDialog::PrevSection()
{
    sectionJump(false, false);
}

void TShowTextDialog::NextSection()
{
    sectionJump(true, false);
}

void TShowTextDialog::PrevError()
{
    sectionJump(false, true);
}

void TShowTextDialog::NextError()
{
    sectionJump(true, true);
}

void TShowTextDialog::CodePageSelected(int CodePage)
{
    // Set before the reload, which decodes the file with it. ShowText then places the caret at the
    // requested line again, not where the user was reading.
    m_codePage = CodePage;
    ShowText(QString());
}

void TShowTextDialog::chooseCodePage()
{
    // Filled anew each time, so that the mark follows a page changed since by a fallback or
    // another choice.
    CodePageMenu->clear();
    for (const TCodePageItem &item : std::as_const(m_codePageList)) {
        QAction *action = CodePageMenu->addAction(item.Text);
        action->setCheckable(true);
        // Only the low 16 bits are compared; entries that differ above them count as the same
        // page.
        action->setChecked((item.CodePage & 0xFFFF) == (m_codePage & 0xFFFF));
        // Copied for the handler, which runs after this loop and its item are gone.
        const int codePage = item.CodePage;
        connect(action, &QAction::triggered, this, [this, codePage] { CodePageSelected(codePage); });
    }
    CodePageMenu->setMaximumHeight(Memo->height());
    // popup returns at once; the choice arrives later through the connected handler.
    CodePageMenu->popup(GetBottomLeftPosXY(EncBtn, 0, 2));
}

void TShowTextDialog::chooseFont()
{
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, Memo->font(), this, QString(), QFontDialog::MonospacedFonts);
    // Changes the display only. Printing uses the font from the printer settings.
    if (ok)
        Memo->setFont(font);
}

void TShowTextDialog::openFile()
{
    const QString name = QFileDialog::getOpenFileName(this, m_title,
                                                      m_textName.isEmpty() ? QString() : QFileInfo(m_textName).path(),
                                                      m_filter.split(u'|').join(QStringLiteral(";;")));
    // A cancelled choice or a failed load leaves the window title as it is.
    if (name.isEmpty() || !LoadText(name))
        return;
    setWindowTitle(m_title + QStringLiteral(" [") + m_textName + u']');
}

void TShowTextDialog::ExportZip(const QString &ZipName)
{
    // The folder becomes the suggestion for the next export and is saved with the view settings.
    m_exportPath = AddPathDelimiter(QFileInfo(ZipName).path());
    TZipWrite zip(ZipName, QFileInfo(m_textName).path(), QByteArray(), 0, 524288);
    zip.AddFile(m_textName, true);
    // A zip archive has its directory behind the file data, so this has to come after AddFile.
    zip.WriteDirectory();
}

void TShowTextDialog::exportClicked()
{
    // Only the last extension is replaced: "run.1.log" is suggested as "run.1.zip".
    const QString suggested = m_exportPath + QFileInfo(m_textName).completeBaseName() + QStringLiteral(".zip");
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save text file as zip archive"), suggested,
                                                      QStringLiteral("Zip archives (*.zip)"));
    if (name.isEmpty())
        return;
    // A name typed without the extension gets it added, in any case of letters: "logs" becomes
    // "logs.zip", while "logs.ZIP" stays.
    ExportZip(name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".zip"));
}

bool TShowTextDialog::saveWithout(TTextPos s, TTextPos e)
{
    // The index hands out lines without their breaks, so they are added again in the style found
    // on loading.
    const QByteArray lineBreak = m_crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    const int last = Memo->Index().BlockCount() - 1;
    // QSaveFile writes to a temporary file and replaces the old one only on commit. The index can
    // go on reading the old file meanwhile, and after an error it is still there unchanged.
    QSaveFile file(m_textName);
    bool ok = file.open(QIODevice::WriteOnly) && file.write("\xEF\xBB\xBF") == 3;
    QByteArray out;
    // Line by line: the text is never whole in memory.
    (void)Memo->Index().ScanLines(0, false, [&](int line, const QString &text) {
        if (line < s.Line || line > e.Line)
            out += text.toUtf8();
        else
            out += (line == s.Line ? text.left(s.Column) : QString()).toUtf8()
                 + (line == e.Line ? text.mid(e.Column) : QString()).toUtf8();
        // No break behind the last line, nor behind a line whose break lies within the deleted
        // part: this joins the start of line s to the rest of line e.
        if (line < last && (line < s.Line || line >= e.Line))
            out += lineBreak;
        // Written in portions of about 1 MB, and the remainder with the last line.
        if (out.size() >= (1 << 20) || line == last) {
            ok = ok && file.write(out) == out.size();
            out.clear();
        }
        // Stops reading further lines once a write has failed.
        return !ok;
    });
    if (ok && file.commit())
        return true;
    ErrorDialog(QStringLiteral("Error writing \"%1\": %2").arg(m_textName, file.errorString()));
    return false;
}

// Deletes the selected text, or the whole file when nothing is selected; each is asked first, and
// a refusal changes nothing.
void TShowTextDialog::DeleteText()
{
    const QPoint at = pos() + QPoint(200, 100);
    if (Memo->HasSelection()) {
        if (!ConfirmDialogAt(at, QStringLiteral("Delete selected text?"), mbYes))
            return;
        const TTextPos start = Memo->SelectionStart();
        // The file has to be loaded again because the index still describes the old one. The old
        // start stays a valid caret position, as the text before it has not changed.
        if (saveWithout(start, Memo->SelectionEnd()) && LoadText(QString())) {
            Memo->SetCaret(start);
            Memo->EnsureCaretVisible();
            updateLineIndicator();
        }
    } else {
        if (!ConfirmDialogAt(at, QStringLiteral("Delete file \"%1\"?").arg(m_textName), mbYes))
            return;
        QFile::remove(m_textName);
        Memo->SetText(QString());
    }
    // The modal viewer closes once the question has been confirmed; a modeless one stays open.
    if (m_dlgType == stModal)
        reject();
}

void TShowTextDialog::PrintTo(QPrinter &printer, bool SelectedOnly)
{
    printer.setPageOrientation(m_printerSettings.Orientation == TPrinterSettings::poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    // Coordinates then count from the edge of the paper and not of the printable area, as the
    // margins in the settings do.
    printer.setFullPage(true);
    printer.setDocName(windowTitle());
    const QSizeF paper = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
    // Tenths of a millimetre: A4 paper, 297 mm high, gives 2970. The fixed sizes step in when the
    // printer reports none.
    const int pageHeight = paper.height() > 0 ? qRound(paper.height() * 10) : 2900;
    const int pageWidth = paper.width() > 0 ? qRound(paper.width() * 10) : 2000;
    QPainter painter;
    // Has to stay before the wait cursor is set, which is only taken back at the end.
    if (!painter.begin(&printer))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // One unit is 0.1 mm, y growing downward.
    const double scale = printer.resolution() / 254.0;
    // An inch has 254 units, so at 600 dpi one unit is about 2.36 printer dots. From here on sizes
    // and fonts are given in units too.
    painter.scale(scale, scale);
    QFont font(m_printerSettings.FontName);
    font.setStyleHint(QFont::Monospace);
    // A point is about 0.353 mm or 3.53 units, so a font of 10 points becomes 35 units high.
    font.setPixelSize(qRound(m_printerSettings.FontSize * 3.53));
    font.setItalic(m_printerSettings.FontStyle.contains(TPrinterSettings::fsItalic));
    font.setUnderline(m_printerSettings.FontStyle.contains(TPrinterSettings::fsUnderline));
    font.setStrikeOut(m_printerSettings.FontStyle.contains(TPrinterSettings::fsStrikeOut));
    font.setBold(m_printerSettings.FontStyle.contains(TPrinterSettings::fsBold));
    painter.setFont(font);
    painter.setBackground(Qt::white);
    // Three units of space between lines: 38 for a font of 10 points.
    const int pitch = font.pixelSize() + 3;
    const TPrinterSettings::Rect &m = m_printerSettings.Margins;
    // On A4 with margins of 150 at the bottom, 200 left and 100 right, the text ends at 2820 below
    // and 2000 to the right, leaving 1800 for a line.
    const int bottom = pageHeight - m.Bottom;
    const int right = pageWidth - m.Right;
    const int usable = right - m.Left;
    int y = m.Top;
    int page = 1;
    const auto textAt = [&](int x, const QString &text) {
        // y is the upper edge of the line, while drawText expects the baseline.
        painter.drawText(QPoint(x, y + painter.fontMetrics().ascent()), text);
    };
    // Called before each printed line. It starts a new page when y has reached the bottom margin,
    // and prints the heading when y stands at the top margin, which also covers the first page.
    // The heading moves y on, so it appears once per page.
    const auto pageCheck = [&] {
        if (y >= bottom) {
            y = m.Top;
            printer.newPage();
            ++page;
        }
        if (y != m.Top)
            return;
        QFont headerFont = font;
        headerFont.setBold(true);
        painter.setFont(headerFont);
        textAt(m.Left, m_title);
        const QString pageText = QStringLiteral("Page: %1").arg(page);
        textAt(right - painter.fontMetrics().horizontalAdvance(pageText), pageText);
        y += pitch;
        const QString fileLabel = QStringLiteral("File: ");
        // Label and path together take at most 80 characters, which leaves 74 for the path.
        textAt(m.Left, fileLabel + ShortenPath(m_textName, 80 - int(fileLabel.size())));
        y += pitch;
        painter.drawLine(m.Left, y, right, y);
        // Back to the text font, because the wrapping measures with whatever font the painter has
        // set.
        painter.setFont(font);
        // With a font of 10 points the heading takes 38 + 38 + 20 = 96 units. From a top margin of
        // 150 the text starts at 246, and 68 lines fit above 2820.
        y += 20;
    };
    int first = 0;
    int last = LineCount() - 1;
    if (SelectedOnly && Memo->HasSelection()) {
        // Lines are printed whole, even when the selection starts or ends in the middle of one.
        first = Memo->SelectionStart().Line;
        last = Memo->SelectionEnd().Line;
    }
    const auto width = [&](const QString &text) { return painter.fontMetrics().horizontalAdvance(text); };
    (void)Memo->Index().ScanLines(first, false, [&](int i, const QString &line) {
        // Returning true ends the scan behind the last wanted line.
        if (i > last)
            return true;
        pageCheck();
        const QStringList parts = WrapPrintLine(line, usable, width);
        for (int p = 0; p < parts.size(); ++p) {
            // The first part has been checked before the wrapping. A long line can continue on the
            // next page, so each further part is checked again.
            if (p > 0)
                pageCheck();
            textAt(m.Left, parts.at(p));
            y += pitch;
        }
        return false;
    });
    painter.end();
    QApplication::restoreOverrideCursor();
}

void TShowTextDialog::PrintText(bool NoDialog, bool SelectedOnly, const QString &pdfName)
{
    QPrinter printer(QPrinter::HighResolution);
    // A file name given by the caller, or a printer that is not set or not available, leads to PDF
    // output.
    const bool toPrinter = pdfName.isEmpty() && !m_printerSettings.PrtName.isEmpty()
                        && QPrinterInfo::availablePrinterNames().contains(m_printerSettings.PrtName);
    if (!toPrinter) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        // Without a name the PDF is placed beside the text with its extension appended: "run.log"
        // gives "run.log.pdf".
        printer.setOutputFileName(pdfName.isEmpty() ? m_textName + QStringLiteral(".pdf") : pdfName);
    } else {
        printer.setPrinterName(m_printerSettings.PrtName);
    }
    if (!NoDialog) {
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    // Makes printClicked ignore further clicks until the output is done.
    m_printing = true;
    PrintTo(printer, SelectedOnly);
    m_printing = false;
}

void TShowTextDialog::printClicked()
{
    if (m_printing)
        return;
    bool selected = false;
    // The question comes only when there is a selection; answering no prints the whole text.
    if (Memo->HasSelection())
        selected = ConfirmDialog(QStringLiteral("Print selected lines?"));
    PrintText(false, selected);
    Memo->setFocus();
}

void TShowTextDialog::keyPressEvent(QKeyEvent *event)
{
    // Other modifiers, such as the one for the numeric keypad, are left out so that they do not
    // spoil the comparisons below.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (event->key() == Qt::Key_F && mods == Qt::ControlModifier) {
        SearchBtn->click();
        return;
    }
    if (event->key() == Qt::Key_F3 && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        // With Shift the search runs against the direction chosen in the find dialog.
        SearchNext(mods == Qt::ShiftModifier);
        return;
    }
    if (event->key() == Qt::Key_F11 && mods == Qt::NoModifier) {
        // Shows the hint of the focused widget as a message, which makes the hints of the picture
        // buttons readable without a mouse.
        const QWidget *focused = QApplication::focusWidget();
        if (focused && !focused->toolTip().isEmpty())
            MessageDialog(focused->toolTip(), mdtCustom);
        return;
    }
    if (event->key() == Qt::Key_Escape && m_dlgType == stShow) {
        // close rather than the dialog's own handling of Escape, so that closeEvent keeps the
        // width.
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TShowTextDialog::LoadViewSettings(const QString &AIniName)
{
    // Without an existing file no name is remembered, and so saveViewSettings writes nothing later
    // either.
    if (AIniName.isEmpty() || !QFileInfo(AIniName).isFile())
        return;
    m_iniName = AIniName;
    // Makes Execute leave the window where this method puts it.
    m_posFromIni = true;
    const TMemIniFile ini(AIniName);
    // A missing key keeps the current value, since that is passed as the default.
    const int top = readIniInt(ini, ViewSection, "Top", y());
    const int left = readIniInt(ini, ViewSection, "Left", x());
    const int h = readIniInt(ini, ViewSection, "Height", height());
    // Stored in the member as well as in the geometry, because showEvent sets the width from it.
    m_lWidth = readIniInt(ini, ViewSection, "Width", width());
    setGeometry(left, top, m_lWidth, h);
    m_exportPath = ini.ReadString(ViewSection, QStringLiteral("ExportPath"), m_exportPath);
    QFont font = Memo->font();
    font.setFamily(ini.ReadString(ViewSection, QStringLiteral("FontName"), font.family()));
    font.setPointSize(readIniInt(ini, ViewSection, "FontSize", font.pointSize()));
    const int style = readIniInt(ini, ViewSection, "FontStyle", 0);
    font.setBold(style & fsBold);
    font.setItalic(style & fsItalic);
    font.setUnderline(style & fsUnderline);
    font.setStrikeOut(style & fsStrikeOut);
    Memo->setFont(font);
}

void TShowTextDialog::saveViewSettings()
{
    // Checked again: a file removed since loading is not created anew.
    if (m_iniName.isEmpty() || !QFileInfo(m_iniName).isFile())
        return;
    try {
        TMemIniFile ini(m_iniName);
        ini.WriteInteger(ViewSection, QStringLiteral("Top"), y());
        ini.WriteInteger(ViewSection, QStringLiteral("Left"), x());
        ini.WriteInteger(ViewSection, QStringLiteral("Height"), height());
        ini.WriteInteger(ViewSection, QStringLiteral("Width"), width());
        ini.WriteString(ViewSection, QStringLiteral("ExportPath"), m_exportPath);
        const QFont font = Memo->font();
        ini.WriteString(ViewSection, QStringLiteral("FontName"), font.family());
        ini.WriteInteger(ViewSection, QStringLiteral("FontSize"), font.pointSize());
        // One bit per style, the same bits that LoadViewSettings tests.
        const int style = (font.bold() ? fsBold : 0) | (font.italic() ? fsItalic : 0)
                        | (font.underline() ? fsUnderline : 0) | (font.strikeOut() ? fsStrikeOut : 0);
        ini.WriteInteger(ViewSection, QStringLiteral("FontStyle"), style);
        (void)ini.UpdateFile();
    } catch (...) {
        // A destructor reports nothing: the settings simply stay as they were.
    }
}

void TShowTextDialog::ReloadText()
{
    // A hidden viewer needs no reload, as showEvent reads the file again when it is next shown.
    if (isVisible())
        ShowText(QString());
}

// --- Unit routines

namespace {

// Moves the shared viewer to another owner window, as it is on the screen.
void giveViewerTo(QWidget *AOwner)
{
    // Nothing to do without a viewer or when the owner is already right; the viewer cannot become
    // its own parent.
    if (!TextViewer || TextViewer->parentWidget() == AOwner || AOwner == TextViewer.data())
        return;
    // setParent hides a window, so its state and place are read beforehand. The flags are passed
    // along, because otherwise it would become an embedded child of the owner.
    const bool shown = TextViewer->isVisible();
    const QRect geometry = TextViewer->geometry();
    TextViewer->setParent(AOwner, TextViewer->windowFlags());
    if (shown) {
        TextViewer->setGeometry(geometry);
        // This runs showEvent again, so the file is reloaded as well.
        TextViewer->show();
    }
}

// Gives the viewer back to the main window when the dialog that owns it is hidden or goes.
class TViewerReturn : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        // Acts only while the viewer still belongs to the hidden window; it may have been moved to
        // another owner in the meantime.
        if (AEvent->type() == QEvent::Hide && TextViewer && TextViewer->parentWidget() == AWatched) {
            // The watch ends with this event; ShowTextDialog sets it again when the window next
            // becomes the owner.
            AWatched->removeEventFilter(this);
            // Has to happen before the old owner is destroyed, as that would delete the viewer
            // along with its other children.
            giveViewerTo(MainForm());
        }
        // The event is only observed and goes on to the window.
        return false;
    }
};

QObject *viewerReturn()
{
    // A single watcher serves all owners, as it keeps no state of its own and lives until the
    // program ends.
    static TViewerReturn watch;
    return &watch;
}

} // namespace

void ShowTextDialog(const QString &Title, const QString &TextDatei, const QString &PrevCap1, const QString &NextCap1,
                    const QString &SrchText1, const QString &PrevCap2, const QString &NextCap2,
                    const QString &SrchText2, const QString &Filter, QPoint APos, int Line, TShowDlgType DlgType,
                    TShowDlgButtons Buttons, const TPrinterSettings &PrtSettings, int CodePage)
{
    // Opened while a modal dialog runs (the log of a run started in the restore dialog), the
    // viewer belongs to that dialog: a window of another owner is blocked by it, so the window
    // manager keeps it below the dialog and it cannot take the focus. The outermost modal window
    // of that chain owns it (a run's progress window closes with its run), and it goes back to
    // the main window when that one goes, so the log stays open.
    QWidget *owner = DlgType == stModal ? nullptr : QApplication::activeModalWidget();
    // Climbs from the active dialog as long as the window above it is modal too.
    while (owner && owner->parentWidget() && owner->parentWidget()->window()->isModal())
        owner = owner->parentWidget()->window();
    if (!owner)
        owner = MainForm();
    if (!TextViewer) {
        TextViewer = new TShowTextDialog(owner);
        // Closing only hides the viewer, so the next call finds it with its code page, font and
        // width.
        TextViewer->setAttribute(Qt::WA_DeleteOnClose, false);
        // With NoPos the stored settings are not read, and so they are not saved by this viewer
        // later.
        if (APos != NoPos)
            TextViewer->LoadViewSettings(ViewIniName);
    } else {
        giveViewerTo(owner);
    }
    // Installing the same filter again on a window does not make it run twice, so repeated calls
    // need no check.
    if (owner != MainForm())
        owner->installEventFilter(viewerReturn());
    TextViewer->Execute(Title, TextDatei, PrevCap1, NextCap1, SrchText1, PrevCap2, NextCap2, SrchText2, Filter, APos,
                        Line, DlgType, Buttons, PrtSettings, CodePage);
    if (DlgType == stModal) {
        // Execute has returned from the modal loop, so the viewer is no longer needed. The
        // destructor saves its settings, and the next call starts with a new one.
        delete TextViewer.data();
        TextViewer = nullptr;
    }
}

void ShowTextFile(const QString &Title, const QString &FileName, QPoint APos, TShowDlgType DlgType,
                  TShowDlgButtons Buttons, const TPrinterSettings &PrtSettings, bool AtEnd, int CodePage)
{
    ShowTextDialog(Title, FileName, QString(), QString(), QString(), QString(), QString(), QString(), QString(), APos,
                   AtEnd ? -1 : 1, DlgType, Buttons, PrtSettings, CodePage);
}

void PrintTextFile(const QString &AFileName, const TPrinterSettings &APrtSettings, int ACodePage)
{
    if (!QFileInfo(AFileName).isFile())
        return;
    // A viewer of its own: the shared one may be on screen.
    TShowTextDialog printer;
    // The printer settings are used as given, since selectPrinter runs only when a window is
    // shown. An unknown printer thus leads to a PDF file beside the text.
    printer.PrinterSettings() = APrtSettings;
    // Has to be set before Open, so that the setting applies when this file is read.
    printer.Memo->Index().RemoveZeros = false;
    // Opens the index directly and not through LoadText, so an unsuitable code page or an
    // unreadable file brings up no message.
    if (!printer.Memo->Index().Open(AFileName, ACodePage))
        return;
    printer.Memo->IndexChanged();
    // PrintTo uses the window title as the name of the print job.
    printer.setWindowTitle(fileNameOnly(AFileName));
    printer.SetTextName(AFileName);
    printer.PrintText(true, false);
}

} // namespace kv

#include "moc_ShowMemo.cpp"
