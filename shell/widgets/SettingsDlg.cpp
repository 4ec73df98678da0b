/*
 * Builds the preferences dialog, fills its controls from a TKvSettings record and, after OK,
 * writes them back into it. The constructor creates the nine pages empty; Execute then runs
 * Prepare, shows the dialog modally and calls Apply if OK was chosen, so Cancel leaves the
 * caller's record as it was. Choices without a control of their own, such as colours, the proxy
 * password, the printer font and the log page state, are held in members between Prepare and
 * Apply. The page number ties together the name list, the titles, the object names and the stacked
 * pages, and ShowPage is the place where pages change.
 */
#include "shell/widgets/SettingsDlg.h"

#include "foundation/ini/Registry.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/DialogService.h"
#include "shell/widgets/ShellIcons.h"
#include "ui/browser/ShellDirDlg.h"
#include "ui/controls/NumberEd.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/InputString.h"
#include "ui/dialogs/NewPwdDlg.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/WindowPlacement.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFontDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// The position in this array is the page number. pageTitles, pageObjects, the order of the
// addWidget calls in the constructor and the numbers given to page() must all agree with it.
// ShowPage also tests for 3 (Copy) and 6 (Printer) directly, and Prepare clamps to 0..8, so
// inserting a page means changing all of these.
const char *const pageNames[] = {"View", "Program start", "Shutdown", "Copy", "Security copies", "Log", "Printer", "Directories",
                                 "Other"};
const char *const pageTitles[] = {"View settings",          "Settings for program start",   "Settings for backups on shutdown",
                                  "Copy settings",          "Settings for security copies", "Log settings",
                                  "Printer settings",       "Directories",                  "Other settings"};
const char *const pageObjects[] = {"tsView", "tsStart", "tsShutdown", "tsCopy", "tsSecCopy", "tsLog", "laFont", "tsDirs", "tsOther"};

// Returns the widget with its own type, so that creating, naming and assigning it to a typed
// member fits in one expression.
template <typename W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const QString &caption)
{
    return named(new QCheckBox(caption, parent), name);
}

QRadioButton *radio(QWidget *parent, const char *name, const QString &caption)
{
    return named(new QRadioButton(caption, parent), name);
}

QLineEdit *edit(QWidget *parent, const char *name)
{
    return named(new QLineEdit(parent), name);
}

// Creates a number field with its limits and caps its width at 90 units scaled to the form's DPI,
// so that short numbers do not get a field as wide as the page.
TRangeEdit *range(QWidget *parent, const char *name, int min, int max)
{
    auto *e = named(new TRangeEdit(parent), name);
    e->SetMinValue(min);
    e->SetMaxValue(max);
    e->setMaximumWidth(ScaleByFormDpi(90, parent->window()));
    return e;
}

// The buddy links the label to its input field. Column headings that belong to no single field
// pass null and get no link.
QLabel *settingsLabel(QWidget *parent, const QString &text, QWidget *buddy = nullptr)
{
    auto *l = new QLabel(text, parent);
    if (buddy)
        l->setBuddy(buddy);
    return l;
}

TNxButton *settingsButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = named(new TNxButton(parent), name);
    b->setText(caption);
    b->setMinimumSize(ScaleByFormDpi(90, parent->window()), ScaleByFormDpi(30, parent->window()));
    return b;
}

// The index goes into pageObjects unchecked, so it must lie in 0..8.
QWidget *page(QWidget *parent, int index)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QLatin1String(pageObjects[index]));
    return w;
}

// A row of widgets from the left.
QHBoxLayout *row(std::initializer_list<QWidget *> widgets)
{
    // The layout is created without a parent; the addLayout call of the page that uses it takes it
    // over.
    auto *layout = new QHBoxLayout;
    for (QWidget *w : widgets)
        layout->addWidget(w);
    // The stretch takes up the spare width, which keeps the widgets together at the left instead
    // of spreading them over the row.
    layout->addStretch();
    return layout;
}

// Colours are stored with red in the lowest byte, then green, then blue. For example 0xFF8000
// gives red 0, green 128 and blue 255, which is the reverse of the usual RRGGBB reading.
QColor toQColor(quint32 c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Inverse of toQColor: red 0, green 128, blue 255 gives 0xFF8000 again. Alpha is dropped.
quint32 fromQColor(const QColor &c)
{
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}

// Margins are stored as whole hundredths of a centimetre, so 254 is shown as "2.54" and 200 as
// "2.00". QString::number writes a point whatever the locale is.
QString centimetres(int hundredths)
{
    return QString::number(hundredths / 100.0, 'f', 2);
}

// Inverse of centimetres that takes a comma as well as a point: "2,54" becomes 2.54 and then 254.
// Text that is not a number, including an empty field, returns the fallback.
int hundredths(const QString &text, int fallback)
{
    bool ok = false;
    const double value = QString(text).replace(u',', u'.').toDouble(&ok);
    // Rounding is needed because the product can fall just below the whole number: 0.29 * 100 is
    // 28.999..., which a plain cast would cut to 28.
    return ok ? int(std::lround(value * 100)) : fallback;
}

} // namespace

// Creates the widgets and connects them but loads no settings; Prepare has to run before the
// dialog is shown. Without a parent the dialog attaches itself to the main form.
TPrefsDialog::TPrefsDialog(const TPrefsContext &Context, QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()), m_context(Context)
{
    setObjectName(QStringLiteral("TPrefsDialog"));
    setHelpTopic(QStringLiteral("kv-prefs.html"));
    setWindowTitle(QStringLiteral("Preferences"));
    lbSettings = named(new QListWidget(this), "lbSettings");
    for (const char *name : pageNames)
        lbSettings->addItem(QString::fromLatin1(name));
    lbSettings->setFixedWidth(ScaleByFormDpi(140, this));
    pcSettings = named(new QStackedWidget(this), "pcSettings");
    paTitle = named(new QLabel(this), "paTitle");
    QFont bold = paTitle->font();
    bold.setBold(true);
    // Relative to the dialog's own font, so a 10 point font gives a 12 point title.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    paTitle->setFont(bold);
    laProg = named(new QLabel(m_context.ProgramTitle, this), "laProg");
    // The order of these nine calls sets the index of each page in the stack and has to follow
    // pageNames.
    pcSettings->addWidget(buildView());
    pcSettings->addWidget(buildStart());
    pcSettings->addWidget(buildShutdown());
    pcSettings->addWidget(buildCopy());
    pcSettings->addWidget(buildSecCopy());
    pcSettings->addWidget(buildLog());
    pcSettings->addWidget(buildPrinter());
    pcSettings->addWidget(buildDirs());
    pcSettings->addWidget(buildOther());
    // Connected after the pages are built, because ShowPage uses the title label, the page stack
    // and the file type list.
    connect(lbSettings, &QListWidget::currentRowChanged, this, &TPrefsDialog::ShowPage);

    // The position in this list is the glyph number handed to SetupImageButton below: 0 for OK and
    // 1 for Cancel.
    TSvgImageList *glyphs = LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")});
    auto *ok = named(new TNxButton(this), "btnOk");
    auto *cancel = named(new TNxButton(this), "btnCancel");
    SetupImageButton(ok, QStringLiteral("OK"), glyphs, 0, mrOk);
    SetupImageButton(cancel, QStringLiteral("Cancel"), glyphs, 1, mrCancel);
    ok->setDefault(true);
    cancel->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *right = new QVBoxLayout;
    right->addWidget(paTitle);
    right->addWidget(pcSettings, 1);
    auto *body = new QHBoxLayout;
    body->addWidget(lbSettings);
    body->addLayout(right, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(laProg);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    resize(ScaleByFormDpi(760, this), ScaleByFormDpi(500, this));
    connectModalButtons();
    // Comes last, when all pages and buttons exist and carry their captions.
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

QWidget *TPrefsDialog::buildView()
{
    QWidget *p = page(this, 0);
    auto *progress = named(new QGroupBox(QStringLiteral("Total progress"), p), "gbProgress");
    rbFileCount = radio(progress, "rbFileCount", QStringLiteral("by number of files"));
    rbFileSize = radio(progress, "rbFileSize", QStringLiteral("by size of files"));
    auto *pl = new QHBoxLayout(progress);
    pl->addWidget(rbFileCount);
    pl->addWidget(rbFileSize);
    cbStatusOnTop = checkBox(p, "cbStatusOnTop", QStringLiteral("Progress window always on top"));
    cbSound = checkBox(p, "cbSound", QStringLiteral("Play sounds"));
    cbShowTips = checkBox(p, "cbShowTips", QStringLiteral("Show tooltips"));
    cbNotifications = checkBox(p, "cbNotifications", QStringLiteral("Show notifications"));
    cbDarkStyle = checkBox(p, "cbDarkStyle", QStringLiteral("Dark style"));
    cbDarkMode = checkBox(p, "cbDarkMode", QStringLiteral("Dark style when the desktop uses one"));
    // Always dark makes the desktop's choice moot.
    connect(cbDarkStyle, &QCheckBox::toggled, cbDarkMode, [this](bool on) { cbDarkMode->setEnabled(!on); });
    // The item position is the style number: Prepare takes it from the low four bits of ViewStyle
    // and Apply stores it back.
    rgStyle = named(new QComboBox(p), "rgStyle");
    rgStyle->addItems({QStringLiteral("default"), QStringLiteral("plain")});
    reWait = range(p, "reWait", 1, 20);
    auto *colors = named(new QGroupBox(QStringLiteral("Comment lines"), p), "gbColors");
    bbBgCol = settingsButton(colors, "bbBgCol", QStringLiteral("Background"));
    bbFgCol = settingsButton(colors, "bbFgCol", QStringLiteral("Font"));
    pbSample = named(new QLabel(colors), "pbSample");
    pbSample->setMinimumSize(ScaleByFormDpi(180, this), ScaleByFormDpi(24, this));
    auto *cl = new QHBoxLayout(colors);
    cl->addWidget(bbBgCol);
    cl->addWidget(bbFgCol);
    cl->addWidget(pbSample, 1);
    // Shared by both colour buttons. The lambda holds just the dialog pointer, so copying it into
    // the two handlers below is harmless; the colours stay in the members until Apply reads them.
    const auto chooseColor = [this](bool background) {
        // A reference, so that the assignment further down changes the member itself.
        quint32 &color = background ? m_bgColor : m_fgColor;
        const QColor chosen = QColorDialog::getColor(toQColor(color), this, QString());
        // QColorDialog returns an invalid colour when it is cancelled; the old colour then stays.
        if (!chosen.isValid())
            return;
        color = fromQColor(chosen);
        // Slot 0 of the custom colours belongs to the background and slot 1 to the font. Prepare
        // uses the same two slots.
        MergeCustomColor(m_customColors, color, background ? 0 : 1);
        paintSample();
    };
    connect(bbBgCol, &QPushButton::clicked, this, [chooseColor] { chooseColor(true); });
    connect(bbFgCol, &QPushButton::clicked, this, [chooseColor] { chooseColor(false); });

    auto *l = new QVBoxLayout(p);
    l->addWidget(progress);
    for (QWidget *w : {static_cast<QWidget *>(cbStatusOnTop), static_cast<QWidget *>(cbSound),
                       static_cast<QWidget *>(cbShowTips), static_cast<QWidget *>(cbNotifications),
                       static_cast<QWidget *>(cbDarkStyle), static_cast<QWidget *>(cbDarkMode)})
        l->addWidget(w);
    l->addLayout(row({settingsLabel(p, QStringLiteral("Icon style:"), rgStyle), rgStyle}));
    l->addLayout(row({settingsLabel(p, QStringLiteral("Close the end display after (s):"), reWait), reWait}));
    l->addWidget(colors);
    l->addStretch();
    return p;
}

// Redraws the sample line from m_bgColor and m_fgColor. It has to be called after each change of
// these members, as the label just holds a finished picture.
void TPrefsDialog::paintSample()
{
    // Prepare calls this before the dialog is shown, when the label may not have its final size
    // yet. The minimum size is already set at that point.
    QPixmap picture(pbSample->minimumSize());
    picture.fill(toQColor(m_bgColor));
    QPainter painter(&picture);
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(toQColor(m_fgColor));
    painter.drawText(picture.rect().adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("==> ") + QStringLiteral("Comment line"));
    // The painter has to let go of the pixmap before the label takes it, since a pixmap should not
    // be copied while it is being painted on.
    painter.end();
    pbSample->setPixmap(picture);
}

QWidget *TPrefsDialog::buildStart()
{
    QWidget *p = page(this, 1);
    // Ticked means that there is no start screen. The box maps straight to NoSplashScreen, without
    // a negation.
    cbSplash = checkBox(p, "cbSplash", QStringLiteral("No start screen"));
    reStartup = range(p, "reStartup", 5, 3600);
    cbNotify = checkBox(p, "cbNotify", QStringLiteral("Report a failed automatic backup at the next start"));
    cbScan = checkBox(p, "cbScan", QStringLiteral("Look for task files in the task folder at start"));
    cbUpdate = checkBox(p, "cbUpdate", QStringLiteral("Check for updates once a week"));
    auto *proxy = named(new QGroupBox(QStringLiteral("Proxy server"), p), "gbProxy");
    cbProxy = checkBox(proxy, "cbProxy", QStringLiteral("Use proxy server"));
    edProxy = edit(proxy, "edProxy");
    // Covers the full 16-bit range of port numbers.
    rePort = range(proxy, "rePort", 0, 65535);
    edUser = edit(proxy, "edUser");
    edProxyPwd = edit(proxy, "edProxyPwd");
    // The field shows one dot per character and nothing else. The password itself is in
    // m_proxyPwd, so Apply must read it from there and not from this field.
    edProxyPwd->setReadOnly(true);
    bbPassword = settingsButton(proxy, "bbPassword", QStringLiteral("Password ..."));
    connect(bbPassword, &QPushButton::clicked, this, [this] {
        QString password;
        // The password and its dots change together, and only when the query succeeds; otherwise
        // both keep their former state. A password of eight characters shows eight dots.
        if (QueryNewPasswordStr(GetTopLeftPos(bbPassword), windowTitle(), password)) {
            m_proxyPwd = password;
            edProxyPwd->setText(QString(password.size(), QChar(0x25CF)));
        }
    });
    auto *g = new QGridLayout(proxy);
    g->addWidget(cbProxy, 0, 0, 1, 4);
    g->addWidget(settingsLabel(proxy, QStringLiteral("Server:"), edProxy), 1, 0);
    g->addWidget(edProxy, 1, 1);
    g->addWidget(settingsLabel(proxy, QStringLiteral("Port:"), rePort), 1, 2);
    g->addWidget(rePort, 1, 3);
    g->addWidget(settingsLabel(proxy, QStringLiteral("User name:"), edUser), 2, 0);
    g->addWidget(edUser, 2, 1);
    g->addWidget(settingsLabel(proxy, QStringLiteral("Password:"), edProxyPwd), 3, 0);
    g->addWidget(edProxyPwd, 3, 1);
    g->addWidget(bbPassword, 3, 2, 1, 2);
    g->setColumnStretch(1, 1);

    auto *l = new QVBoxLayout(p);
    l->addWidget(cbSplash);
    l->addLayout(row({settingsLabel(p, QStringLiteral("Delay of automatic backups after the start (s):"), reStartup), reStartup}));
    l->addWidget(cbNotify);
    l->addWidget(cbScan);
    l->addWidget(cbUpdate);
    l->addWidget(proxy);
    l->addStretch();
    return p;
}

QWidget *TPrefsDialog::buildShutdown()
{
    QWidget *p = page(this, 2);
    auto *mode = named(new QGroupBox(QStringLiteral("After backups on logoff or shutdown"), p), "gbDownMode");
    rbPowerOff = radio(mode, "rbPowerOff", QStringLiteral("Power off"));
    rbRestart = radio(mode, "rbRestart", QStringLiteral("Restart"));
    rbHybrid = radio(mode, "rbHybrid", QStringLiteral("Hybrid shutdown"));
    // Where hybrid shutdown is not offered the button is hidden but still created, because
    // Prepare, Apply and the handler of cbLock use the pointer without a check.
    rbHybrid->setVisible(m_context.HybridOffered);
    auto *ml = new QVBoxLayout(mode);
    ml->addWidget(rbPowerOff);
    ml->addWidget(rbRestart);
    ml->addWidget(rbHybrid);
    cbLock = checkBox(p, "cbLock", QStringLiteral("Lock the screen while the backups run"));
    // Locking the screen and a hybrid shutdown exclude each other in the dialog. Disabling a radio
    // button does not uncheck it, so a chosen hybrid shutdown is moved to "Power off" here;
    // unticking the box enables the button again but does not restore the choice.
    connect(cbLock, &QCheckBox::toggled, this, [this](bool on) {
        rbHybrid->setEnabled(!on);
        if (on && rbHybrid->isChecked())
            rbPowerOff->setChecked(true);
    });
    reDownDelay = range(p, "reDownDelay", 0, 600);
    auto *l = new QVBoxLayout(p);
    l->addWidget(mode);
    l->addWidget(cbLock);
    l->addLayout(row({settingsLabel(p, QStringLiteral("Wait before the session ends (s):"), reDownDelay), reDownDelay}));
    l->addStretch();
    return p;
}

QWidget *TPrefsDialog::buildCopy()
{
    QWidget *p = page(this, 3);
    auto *laNoComp = named(new QLabel(QStringLiteral("File types that are not compressed"), p), "laNoComp");
    lbNoCompList = named(new QListWidget(p), "lbNoCompList");
    lbNoCompList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The list sorts itself, so an added item need not end up last and row numbers follow the
    // alphabetical order.
    lbNoCompList->setSortingEnabled(true);
    bbInsert = settingsButton(p, "bbInsert", QStringLiteral("Add"));
    bbEdit = settingsButton(p, "bbEdit", QStringLiteral("Change"));
    bbDelete = settingsButton(p, "bbDelete", QStringLiteral("Remove"));
    bbDefault = settingsButton(p, "bbDefault", QStringLiteral("Default"));
    // Asks for a file type below the Add button, both for adding and for changing. Returns false
    // on cancel or when the input is blank. The text comes back untrimmed, so the callers trim it
    // themselves.
    const auto askType = [this, laNoComp](const QString &prompt, QString &text) {
        return InputSimpleText(GetBottomRightPos(bbInsert), laNoComp->text(), prompt, text) && !text.trimmed().isEmpty();
    };
    connect(bbInsert, &QPushButton::clicked, this, [this, askType] {
        QString text;
        if (!askType(QStringLiteral("Add file type"), text))
            return;
        // Accepts the type in the form of a file mask: " *.jpg " is stored as "jpg". All dots and
        // asterisks are removed, not just the leading ones.
        text = text.trimmed().remove(u'.').remove(u'*');
        lbNoCompList->addItem(text);
        // Sorting may have put the new item anywhere, so it is looked up by its text to make it
        // current. If nothing is found, value(0) gives null instead of reading past the end of the
        // list.
        const QList<QListWidgetItem *> found = lbNoCompList->findItems(text, Qt::MatchExactly);
        lbNoCompList->setCurrentItem(found.value(0));
    });
    connect(bbEdit, &QPushButton::clicked, this, [this, askType] {
        QListWidgetItem *item = lbNoCompList->currentItem();
        if (!item)
            return;
        // Starts from the present text, which the input dialog receives and hands back changed.
        // The item is altered only after askType has accepted the input.
        QString text = item->text();
        if (askType(QStringLiteral("Edit file type"), text))
            item->setText(text.trimmed().remove(u'.').remove(u'*'));
    });
    connect(bbDelete, &QPushButton::clicked, this, &TPrefsDialog::removeFileTypes);
    connect(bbDefault, &QPushButton::clicked, this, [this, laNoComp] {
        if (!ConfirmDialogAt(GetBottomRightPos(bbDefault), laNoComp->text() + QStringLiteral("\r\nReset to default values?")))
            return;
        lbNoCompList->clear();
        // DefaultNoCompress is one comma-separated string, the same form in which Prepare and
        // Apply handle the NoCompress setting.
        lbNoCompList->addItems(QString::fromLatin1(DefaultNoCompress).split(u','));
        lbNoCompList->setCurrentRow(0);
    });
    // Shown in KiB while the settings hold bytes; Prepare divides by 1024 and Apply multiplies.
    reBufSize = range(p, "reBufSize", 64, 16384);
    reFtpBufSize = range(p, "reFtpBufSize", 64, 16384);
    auto *comp = named(new QGroupBox(QStringLiteral("Compression of new tasks"), p), "gbComp");
    rbNoComp = radio(comp, "rbNoComp", QStringLiteral("None"));
    rbZipComp = radio(comp, "rbZipComp", QStringLiteral("Zip"));
    rbGzComp = radio(comp, "rbGzComp", QStringLiteral("Gzip"));
    auto *cl = new QHBoxLayout(comp);
    cl->addWidget(rbNoComp);
    cl->addWidget(rbZipComp);
    cl->addWidget(rbGzComp);

    auto *g = new QGridLayout(p);
    g->addWidget(laNoComp, 0, 0, 1, 2);
    // The list spans rows 1 to 5 while the buttons fill just rows 1 to 4. Row 5 gets the stretch
    // below, so spare height enlarges the list and the buttons stay together at its top.
    g->addWidget(lbNoCompList, 1, 0, 5, 1);
    g->addWidget(bbInsert, 1, 1);
    g->addWidget(bbEdit, 2, 1);
    g->addWidget(bbDelete, 3, 1);
    g->addWidget(bbDefault, 4, 1);
    g->addLayout(row({settingsLabel(p, QStringLiteral("Copy buffer (KiB):"), reBufSize), reBufSize}), 6, 0, 1, 2);
    g->addLayout(row({settingsLabel(p, QStringLiteral("FTP buffer (KiB):"), reFtpBufSize), reFtpBufSize}), 7, 0, 1, 2);
    g->addWidget(comp, 8, 0, 1, 2);
    g->setRowStretch(5, 1);
    g->setColumnStretch(0, 1);
    return p;
}

// Removes the selected file types after a confirmation. The list is not edited in place: its texts
// and selected rows are collected, RemoveListItems works out what remains and which row to select
// next, and the list is filled again.
void TPrefsDialog::removeFileTypes()
{
    const QList<QListWidgetItem *> selected = lbNoCompList->selectedItems();
    if (selected.isEmpty())
        return;
    const QString caption = QStringLiteral("File types that are not compressed");
    // A single type is named in the question; several are only mentioned together.
    const QString question = selected.size() == 1
                                 ? QStringLiteral("Remove file type \"%1\" from list?").arg(selected.first()->text())
                                 : QStringLiteral("Remove all selected file types from list?");
    if (!ConfirmDialogAt(GetBottomRightPos(bbDelete), caption + QStringLiteral("\r\n") + question))
        return;
    QStringList items;
    QList<int> rows;
    // Texts and row numbers are taken in the same pass, so they refer to the same order. With avi,
    // jpg and zip in the list and jpg selected, items holds all three and rows holds 1.
    for (int i = 0; i < lbNoCompList->count(); ++i) {
        items += lbNoCompList->item(i)->text();
        if (lbNoCompList->item(i)->isSelected())
            rows += i;
    }
    const TListRemoval left = RemoveListItems(items, rows);
    // Clearing deletes the items, so the pointers in "selected" must not be used from here on. The
    // texts needed were copied above.
    lbNoCompList->clear();
    lbNoCompList->addItems(left.Items);
    lbNoCompList->setCurrentRow(left.Selected);
}

QWidget *TPrefsDialog::buildSecCopy()
{
    QWidget *p = page(this, 4);
    edBakPrefix = edit(p, "edBakPrefix");
    edBakSuffix = edit(p, "edBakSuffix");
    edSyncPrefix = edit(p, "edSyncPrefix");
    edSyncSuffix = edit(p, "edSyncSuffix");
    cbFileDate = named(new QComboBox(p), "cbFileDate");
    // Each format shown with the date and time of now ("mm" months, "nn" minutes).
    const QDateTime now = QDateTime::currentDateTime();
    // The position in the combo box is the number of the format, which Prepare and Apply use
    // directly. The months have to be replaced first: "yyyymmdd-hhnn" becomes "yyyyMMdd-hhnn" and
    // then "yyyyMMdd-hhmm". The other way round, the minutes would be turned into months as well.
    for (const TFileDateFormat &format : FileDateFormats)
        cbFileDate->addItem(now.toString(QString(format.Fmt).replace(QStringLiteral("mm"), QStringLiteral("MM"))
                                              .replace(QStringLiteral("nn"), QStringLiteral("mm"))));
    auto *g = new QGridLayout(p);
    g->addWidget(settingsLabel(p, QStringLiteral("Backup"), nullptr), 0, 1);
    g->addWidget(settingsLabel(p, QStringLiteral("Synchronisation"), nullptr), 0, 2);
    g->addWidget(settingsLabel(p, QStringLiteral("Folder prefix:"), edBakPrefix), 1, 0);
    g->addWidget(edBakPrefix, 1, 1);
    g->addWidget(edSyncPrefix, 1, 2);
    g->addWidget(settingsLabel(p, QStringLiteral("File suffix:"), edBakSuffix), 2, 0);
    g->addWidget(edBakSuffix, 2, 1);
    g->addWidget(edSyncSuffix, 2, 2);
    g->addWidget(settingsLabel(p, QStringLiteral("Date in file names:"), cbFileDate), 3, 0);
    g->addWidget(cbFileDate, 3, 1, 1, 2);
    g->setRowStretch(4, 1);
    return p;
}

QWidget *TPrefsDialog::buildLog()
{
    QWidget *p = page(this, 5);
    cbLogMode = named(new QComboBox(p), "cbLogMode");
    // The order of the levels matters: the position is the mode index that LogControlsOf supplies
    // to Prepare and that logModeChanged receives.
    cbLogMode->addItems({QStringLiteral("Off"), QStringLiteral("Short"), QStringLiteral("Long"), QStringLiteral("Verbose")});
    cbWarning = checkBox(p, "cbWarning", ShortWarningCaption);
    cbVerify = checkBox(p, "cbVerify", QStringLiteral("Log verify runs"));
    cbRestore = checkBox(p, "cbRestore", QStringLiteral("Log restore runs"));
    cbCleanup = checkBox(p, "cbCleanup", QStringLiteral("Log cleanup runs"));
    cbPrint = checkBox(p, "cbPrint", QStringLiteral("Print the log after each backup"));
    paLogFile = named(new QGroupBox(QStringLiteral("Log file"), p), "paLogFile");
    rbDefLog = radio(paLogFile, "rbDefLog", QStringLiteral("Default log file"));
    rbTaskLog = radio(paLogFile, "rbTaskLog", QStringLiteral("One log file per task"));
    cbDelLog = checkBox(paLogFile, "cbDelLog", QStringLiteral("Start each run with a new log"));
    auto *fl = new QHBoxLayout(paLogFile);
    fl->addWidget(rbDefLog);
    fl->addWidget(rbTaskLog);
    fl->addWidget(cbDelLog);
    // Starting with a new log is offered just for logs per task. Choosing the default log file
    // disables the box and also unticks it, so Prepare has to set the radio button before it sets
    // this box.
    connect(rbDefLog, &QRadioButton::toggled, this, [this](bool on) {
        cbDelLog->setEnabled(!on);
        if (on)
            cbDelLog->setChecked(false);
    });
    reSize = range(p, "reSize", 50, 10000);
    laSizeUnit = named(new QLabel(QStringLiteral("KiB"), p), "laSizeUnit");
    rbBinary = radio(p, "rbBinary", QStringLiteral("Sizes in KiB, MiB, GiB"));
    rbDecimal = radio(p, "rbDecimal", QStringLiteral("Sizes in kB, MB, GB"));
    // An explicit group makes these two a pair of their own, independent of any other radio button
    // placed directly on the page.
    auto *units = new QButtonGroup(p);
    units->addButton(rbBinary);
    units->addButton(rbDecimal);
    // One handler is enough for both directions, because choosing rbBinary switches rbDecimal off
    // and so sends this signal too.
    connect(rbDecimal, &QRadioButton::toggled, this, [this](bool on) { laSizeUnit->setText(on ? "kb" : "KiB"); });
    edMailPrefix = edit(p, "edMailPrefix");
    auto *deletion = named(new QGroupBox(QStringLiteral("Delete old log files"), p), "gbLogDelete");
    reCount = range(deletion, "reCount", 1, 999);
    cbTimeUnit = named(new QComboBox(deletion), "cbTimeUnit");
    cbTimeUnit->addItems({QStringLiteral("day(s)"), QStringLiteral("week(s)"), QStringLiteral("month(s)"), QStringLiteral("year(s)")});
    connect(cbTimeUnit, &QComboBox::currentIndexChanged, this,
            [this](int) { reCount->setToolTip(QStringLiteral("Number of ") + cbTimeUnit->currentText()); });
    rbLogDelUser = radio(deletion, "rbLogDelUser", QStringLiteral("on request"));
    rbLogDelAuto = radio(deletion, "rbLogDelAuto", QStringLiteral("at program start"));
    auto *dl = new QHBoxLayout(deletion);
    dl->addWidget(settingsLabel(deletion, QStringLiteral("older than"), reCount));
    dl->addWidget(reCount);
    dl->addWidget(cbTimeUnit);
    dl->addWidget(rbLogDelUser);
    dl->addWidget(rbLogDelAuto);
    dl->addStretch();
    // The activated signal comes only from a choice by the user. With currentIndexChanged, the
    // setCurrentIndex call in Prepare would run logModeChanged as well and clear the warning box.
    connect(cbLogMode, &QComboBox::activated, this, &TPrefsDialog::logModeChanged);

    auto *l = new QVBoxLayout(p);
    l->addLayout(row({settingsLabel(p, QStringLiteral("Log level:"), cbLogMode), cbLogMode, cbWarning}));
    l->addLayout(row({cbVerify, cbRestore, cbCleanup}));
    l->addWidget(cbPrint);
    l->addWidget(paLogFile);
    l->addLayout(row({settingsLabel(p, QStringLiteral("Maximum size of the log:"), reSize), reSize, laSizeUnit}));
    l->addLayout(row({rbBinary, rbDecimal}));
    l->addLayout(row({settingsLabel(p, QStringLiteral("Prefix of mailed logs:"), edMailPrefix), edMailPrefix}));
    l->addWidget(deletion);
    l->addStretch();
    return p;
}

// Adapts the page after the user picks another log level. LogPageOnModeChange derives the new
// state from the old one; it is kept in m_logState because the next change starts from it and
// Apply builds the stored log mode with it.
void TPrefsDialog::logModeChanged(int Index)
{
    m_logState = LogPageOnModeChange(m_logState, Index);
    cbWarning->setVisible(m_logState.WarningVisible);
    cbWarning->setText(m_logState.WarningCaption);
    // The box may just have received another caption, so a tick made for the former level is not
    // carried over.
    cbWarning->setChecked(false);
    cbPrint->setVisible(m_logState.PrintVisible);
    cbDelLog->setVisible(m_logState.PrintVisible);
    paLogFile->setVisible(m_logState.LogFileVisible);
}

QWidget *TPrefsDialog::buildPrinter()
{
    QWidget *p = page(this, 6);
    cxPrinter = named(new QComboBox(p), "cxPrinter");
    edTop = edit(p, "edTop");
    edBottom = edit(p, "edBottom");
    edLeft = edit(p, "edLeft");
    edRight = edit(p, "edRight");
    edFont = edit(p, "edFont");
    edFont->setReadOnly(true);
    bbFont = settingsButton(p, "bbFont", QStringLiteral("Font ..."));
    connect(bbFont, &QPushButton::clicked, this, [this] {
        // Works on the dialog's copy of the settings. The caller's record gets the font in Apply,
        // so Cancel discards the choice.
        TPrinterSettings &printer = m_settings.PrinterSettings;
        // Sizes are held within 6 to 24 points both on the way into the font dialog and on the way
        // out: a stored 0 opens as 6, and a chosen 36 is kept as 24.
        QFont current(printer.FontName, std::clamp(printer.FontSize, 6, 24));
        current.setBold(printer.FontStyle.contains(TPrinterSettings::fsBold));
        current.setItalic(printer.FontStyle.contains(TPrinterSettings::fsItalic));
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, current, this, QString(), QFontDialog::MonospacedFonts);
        if (!ok)
            return;
        printer.FontName = chosen.family();
        printer.FontSize = std::clamp(chosen.pointSize(), 6, 24);
        // Emptied first, as the sets below only add. Without this, a former bold or italic would
        // survive the choice of a regular font.
        printer.FontStyle.clear();
        if (chosen.bold())
            printer.FontStyle.include(TPrinterSettings::fsBold);
        if (chosen.italic())
            printer.FontStyle.include(TPrinterSettings::fsItalic);
        showPrinterFont();
    });
    rbPortrait = radio(p, "rbPortrait", QStringLiteral("Portrait"));
    rbLandscape = radio(p, "rbLandscape", QStringLiteral("Landscape"));
    auto *g = new QGridLayout(p);
    g->addWidget(settingsLabel(p, QStringLiteral("Printer:"), cxPrinter), 0, 0);
    g->addWidget(cxPrinter, 0, 1, 1, 3);
    g->addWidget(settingsLabel(p, QStringLiteral("Top (cm):"), edTop), 1, 0);
    g->addWidget(edTop, 1, 1);
    g->addWidget(settingsLabel(p, QStringLiteral("Bottom (cm):"), edBottom), 1, 2);
    g->addWidget(edBottom, 1, 3);
    g->addWidget(settingsLabel(p, QStringLiteral("Left (cm):"), edLeft), 2, 0);
    g->addWidget(edLeft, 2, 1);
    g->addWidget(settingsLabel(p, QStringLiteral("Right (cm):"), edRight), 2, 2);
    g->addWidget(edRight, 2, 3);
    g->addWidget(settingsLabel(p, QStringLiteral("Font:"), edFont), 3, 0);
    g->addWidget(edFont, 3, 1, 1, 2);
    g->addWidget(bbFont, 3, 3);
    g->addLayout(row({rbPortrait, rbLandscape}), 4, 0, 1, 4);
    g->setRowStretch(5, 1);
    return p;
}

// Creates the group box for one folder and stores its widgets in Row. Row.Title must already be
// set, because it becomes the tooltip here. Prefix completes the object names: "TaskDir" gives
// gbTaskDir, rbDefTaskDir, rbSelTaskDir, edTaskDir and bbTaskDir.
QWidget *TPrefsDialog::folderRow(FolderRow &Row, const char *Prefix, const QString &Caption)
{
    auto *box = new QGroupBox(Caption, this);
    box->setObjectName(QStringLiteral("gb") + QLatin1String(Prefix));
    Row.Default = radio(box, "", QStringLiteral("Default"));
    Row.Selected = radio(box, "", QStringLiteral("Selected"));
    Row.Default->setObjectName(QStringLiteral("rbDef") + QLatin1String(Prefix));
    Row.Selected->setObjectName(QStringLiteral("rbSel") + QLatin1String(Prefix));
    Row.Edit = edit(box, "");
    Row.Edit->setObjectName(QStringLiteral("ed") + QLatin1String(Prefix));
    Row.Browse = settingsButton(box, "", QStringLiteral("..."));
    Row.Browse->setObjectName(QStringLiteral("bb") + QLatin1String(Prefix));
    // Replaces the larger minimum size that settingsButton gives to buttons with a text caption.
    Row.Browse->setMinimumSize(ScaleByFormDpi(34, this), ScaleByFormDpi(28, this));
    Row.Browse->setToolTip(Row.Title);
    Row.Hint = new QLabel(box);
    Row.Hint->setWordWrap(true);
    auto *group = new QButtonGroup(box);
    group->addButton(Row.Default);
    group->addButton(Row.Selected);
    auto *g = new QGridLayout(box);
    g->addWidget(Row.Default, 0, 0);
    g->addWidget(Row.Selected, 1, 0);
    g->addWidget(Row.Edit, 0, 1, 2, 1);
    g->addWidget(Row.Browse, 0, 2, 2, 1);
    g->addWidget(Row.Hint, 2, 0, 1, 3);
    g->setColumnStretch(1, 1);
    // The handlers keep this pointer beyond the call, so Row has to live as long as its widgets.
    // The dialog passes its own row members.
    FolderRow *row = &Row;
    // Connected to clicked, not toggled, so that setChecked calls in the code do not run
    // selectFolder, which might open the folder browser.
    connect(Row.Default, &QRadioButton::clicked, this, [this, row] { selectFolder(*row, false); });
    connect(Row.Selected, &QRadioButton::clicked, this, [this, row] { selectFolder(*row, true); });
    connect(Row.Browse, &QPushButton::clicked, this, [this, row] {
        // Browsing begins at the folder in use. While "Default" is chosen, that is the folder
        // remembered from an earlier selection or, if there is none, the default folder.
        QString dir = row->Default->isChecked() ? (row->Remembered.isEmpty() ? row->DefaultDir : row->Remembered)
                                                : row->Edit->text();
        if (!BrowseForDirectory(row->Title, true, true, row->DefaultDir, dir))
            return;
        row->Remembered = AddPathDelimiter(dir);
        // Choosing a folder implies "Selected". As setChecked sends no clicked signal, the field
        // has to be made writable and filled here.
        row->Selected->setChecked(true);
        row->Edit->setReadOnly(false);
        row->Edit->setText(row->Remembered);
    });
    return box;
}

// Switches a row between the default folder and one of the user's choice. Whether the edit field
// is read-only records which of the two is active, so it has to change together with the radio
// buttons.
void TPrefsDialog::selectFolder(FolderRow &Row, bool Selected)
{
    if (!Selected) {
        // A writable field holds the user's text, which is saved for a later return to "Selected".
        // A read-only one just shows the default folder, which must not replace the remembered
        // folder.
        Row.Remembered = Row.Edit->isReadOnly() ? Row.Remembered : Row.Edit->text();
        Row.Edit->setReadOnly(true);
        Row.Edit->setText(Row.DefaultDir);
        return;
    }
    Row.Edit->setReadOnly(false);
    if (!Row.Remembered.isEmpty()) {
        Row.Edit->setText(Row.Remembered);
        return;
    }
    // Nothing is remembered yet, so the user is asked at once, starting at the default folder.
    QString dir = Row.DefaultDir;
    if (BrowseForDirectory(Row.Title, true, true, Row.DefaultDir, dir)) {
        Row.Remembered = AddPathDelimiter(dir);
        Row.Edit->setText(Row.Remembered);
        return;
    }
    // A cancelled browser falls back to "Default".
    Row.Default->setChecked(true);
    // Called directly because setChecked does not send clicked. With false the method returns from
    // its first branch, so it calls itself just this once.
    selectFolder(Row, false);
}

// Sets one row from a stored folder when the dialog opens. FolderRowOnOpen makes the decisions. A
// fixed row loses its radio buttons and its browse button and shows a hint instead, and Apply
// leaves its setting alone.
void TPrefsDialog::openFolderRow(FolderRow &Row, const QString &Field, bool UseField)
{
    const TFolderRow state = FolderRowOnOpen(Field, UseField, Row.DefaultDir);
    Row.Fixed = state.Fixed;
    Row.Remembered = state.Remembered;
    Row.Edit->setText(state.Text);
    Row.Edit->setReadOnly(state.ReadOnly);
    Row.Default->setVisible(!state.Fixed);
    Row.Selected->setVisible(!state.Fixed);
    Row.Browse->setVisible(!state.Fixed);
    (state.Selected ? Row.Selected : Row.Default)->setChecked(true);
    Row.Hint->setText(CommandLinePathHint);
    Row.Hint->setVisible(state.Fixed);
}

QWidget *TPrefsDialog::buildDirs()
{
    QWidget *p = page(this, 7);
    // Default folder and title have to be set before folderRow is called, which uses the title for
    // the tooltip. The log folder and the settings folder share the same default.
    TaskRow.DefaultDir = m_context.DefaultTaskDir;
    TaskRow.Title = QStringLiteral("Select folder for backup tasks");
    LogRow.DefaultDir = m_context.SettingsDir;
    LogRow.Title = QStringLiteral("Select log directory");
    TempRow.DefaultDir = m_context.DefaultTempDir;
    TempRow.Title = QStringLiteral("Select folder for temporary files");
    IniRow.DefaultDir = m_context.SettingsDir;
    IniRow.Title = QStringLiteral("Select folder for ini and log files");
    auto *l = new QVBoxLayout(p);
    l->addWidget(folderRow(TaskRow, "TaskDir", QStringLiteral("Task folder")));
    l->addWidget(folderRow(LogRow, "LogDir", QStringLiteral("Log folder")));
    l->addWidget(folderRow(TempRow, "TempDir", QStringLiteral("Temporary folder")));
    l->addWidget(folderRow(IniRow, "IniDir", QStringLiteral("Folder of the settings")));
    // The hint labels do not follow the naming scheme of folderRow, and they exist only after it
    // has run, so they are named here.
    IniRow.Hint->setObjectName(QStringLiteral("laIniDir"));
    TaskRow.Hint->setObjectName(QStringLiteral("laTaskHint"));
    LogRow.Hint->setObjectName(QStringLiteral("laLogHint"));
    TempRow.Hint->setObjectName(QStringLiteral("laTempHint"));
    l->addStretch();
    return p;
}

QWidget *TPrefsDialog::buildOther()
{
    QWidget *p = page(this, 8);
    reMinPwd = range(p, "reMinPwd", 5, 64);
    reMaxWait = range(p, "reMaxWait", 1, 60);
    cbWizard = checkBox(p, "cbWizard", QStringLiteral("Create new tasks with the wizard"));
    cbVssLog = checkBox(p, "cbVssLog", QStringLiteral("Log snapshots"));
    cbSmtpLog = checkBox(p, "cbSmtpLog", QStringLiteral("Log mail transfers"));
    edDefaultTask = edit(p, "edDefaultTask");
    edDriveId = edit(p, "edDriveId");
    cbContextMenu = checkBox(p, "cbContextMenu", ContextMenuCaption);
    auto *g = new QGridLayout(p);
    g->addWidget(settingsLabel(p, QStringLiteral("Minimum password length:"), reMinPwd), 0, 0);
    g->addWidget(reMinPwd, 0, 1);
    g->addWidget(settingsLabel(p, QStringLiteral("Retry failed file operations for (s):"), reMaxWait), 1, 0);
    g->addWidget(reMaxWait, 1, 1);
    g->addWidget(cbWizard, 2, 0, 1, 3);
    g->addWidget(cbVssLog, 3, 0, 1, 3);
    g->addWidget(cbSmtpLog, 4, 0, 1, 3);
    g->addWidget(settingsLabel(p, QStringLiteral("Default task for folders:"), edDefaultTask), 5, 0);
    g->addWidget(edDefaultTask, 5, 1, 1, 2);
    g->addWidget(settingsLabel(p, QStringLiteral("Volume folder:"), edDriveId), 6, 0);
    g->addWidget(edDriveId, 6, 1, 1, 2);
    g->addWidget(cbContextMenu, 7, 0, 1, 3);
    g->setColumnStretch(2, 1);
    g->setRowStretch(8, 1);
    return p;
}

// The font's name and size, drawn in that font.
void TPrefsDialog::showPrinterFont()
{
    // Reads the dialog's copy, so m_settings must be filled before the call and already contain a
    // newly chosen font.
    const TPrinterSettings &printer = m_settings.PrinterSettings;
    edFont->setText(QStringLiteral("%1 - %2pt").arg(printer.FontName).arg(printer.FontSize));
    // Uses the family and style of the printer font but the dialog's own size. A 24 point printer
    // font therefore does not enlarge the field; its size appears in the text only.
    QFont shown(printer.FontName, font().pointSize());
    shown.setBold(printer.FontStyle.contains(TPrinterSettings::fsBold));
    shown.setItalic(printer.FontStyle.contains(TPrinterSettings::fsItalic));
    edFont->setFont(shown);
}

// Shows a page and brings title, list row and stack into line. It runs when the user picks a row
// and is also called by Prepare. m_oldPageIndex keeps the last page shown, or -1 before the first
// one.
void TPrefsDialog::ShowPage(int Index)
{
    // The list reports row -1 when it has no current row.
    if (Index < 0 || Index >= pcSettings->count())
        return;
    // Without a printer the printer page is refused. The list row, which has already moved, is put
    // back to the last page, or to page 0 if none was shown yet.
    if (Index == 6 && m_context.Printers.isEmpty()) {
        InfoDialog(QStringLiteral("No printers available on this system!"));
        const int back = m_oldPageIndex < 0 ? 0 : m_oldPageIndex;
        // Without the blocker, moving the row back would call this method again from within
        // itself.
        QSignalBlocker block(lbSettings);
        lbSettings->setCurrentRow(back);
        Index = back;
    }
    // Preselects the first file type so that Change and Remove have something to act on. A
    // selection already made is kept.
    if (Index == 3 && lbNoCompList->count() > 0 && lbNoCompList->selectedItems().isEmpty())
        lbNoCompList->setCurrentRow(0);
    pcSettings->setCurrentIndex(Index);
    paTitle->setText(QString::fromLatin1(pageTitles[Index]));
    {
        // Needed when the call comes from Prepare and the list does not know the page yet. The
        // signal is blocked so that the page is not shown twice.
        QSignalBlocker block(lbSettings);
        lbSettings->setCurrentRow(Index);
    }
    m_oldPageIndex = Index;
}

// Loads the settings into all controls and resets the members that Apply compares with or writes
// back. Several controls react to changes of others, so the order of the assignments matters. It
// ends by showing page AIndex.
void TPrefsDialog::Prepare(int AIndex, const TKvSettings &Settings)
{
    // The copy holds the printer font while the dialog is open; showPrinterFont and the font
    // button work on it.
    m_settings = Settings;
    const TKvViewSettings &view = Settings.ViewSettings;
    (view.SizeProgress ? rbFileSize : rbFileCount)->setChecked(true);
    cbStatusOnTop->setChecked(view.StatusOnTop);
    cbSound->setChecked(view.PlaySound);
    cbShowTips->setChecked(view.ShowToolTips);
    cbNotifications->setChecked(view.ShowNotifications);
    cbDarkMode->setChecked(view.DarkMode);
    cbDarkStyle->setChecked(view.DarkStyle);
    // Set explicitly, because toggled is sent only if the state of cbDarkStyle really changes.
    cbDarkMode->setEnabled(!view.DarkStyle);
    // If this bit is set, the style cannot be changed here, and Apply leaves ViewStyle untouched.
    // The low four bits select the entry: 17 gives a disabled box showing entry 1, while 3 is
    // clamped to entry 1 and stays editable.
    m_styleFixedBit = view.ViewStyle & 16;
    rgStyle->setCurrentIndex(std::clamp(view.ViewStyle & 15, 0, 1));
    rgStyle->setEnabled(m_styleFixedBit == 0);
    reWait->SetValue(view.AutoWaitTime);
    m_bgColor = view.ComBgCol;
    m_fgColor = view.ComFgCol;
    // Splitting an empty string would yield one empty entry, so an empty setting is turned into an
    // empty list.
    m_customColors = view.CustomCols.isEmpty() ? QStringList() : view.CustomCols.split(u',');
    MergeCustomColor(m_customColors, m_bgColor, 0);
    MergeCustomColor(m_customColors, m_fgColor, 1);
    paintSample();

    const TKvStartSettings &start = Settings.StartSettings;
    cbSplash->setChecked(start.NoSplashScreen);
    reStartup->SetValue(start.StartupDelay);
    cbNotify->setChecked(start.FailNotification);
    cbScan->setChecked(start.ScanOnStart);
    cbUpdate->setChecked(start.CheckUpdates);
    cbProxy->setChecked(start.ProxySettings.UseProxy);
    edProxy->setText(start.ProxySettings.Server);
    rePort->SetValue(start.ProxySettings.Port);
    edUser->setText(start.ProxySettings.Username);
    m_proxyPwd = start.ProxySettings.Password;
    edProxyPwd->setText(QString(m_proxyPwd.size(), QChar(0x25CF)));

    const TKvShutdownSettings &down = Settings.ShutdownSettings;
    cbLock->setChecked(down.LockComputer);
    switch (DownButtonOf(down.DownMode, m_context.HybridOffered)) {
    case TDownButton::Restart:
        rbRestart->setChecked(true);
        break;
    case TDownButton::Hybrid:
        rbHybrid->setChecked(true);
        break;
    case TDownButton::PowerOff:
        rbPowerOff->setChecked(true);
        break;
    }
    reDownDelay->SetValue(down.ShutdownDelay);

    const TKvCopySettings &copy = Settings.CopySettings;
    lbNoCompList->clear();
    // An empty setting has to be skipped: split would return one empty string and put a blank line
    // into the list.
    if (!copy.NoCompress.isEmpty())
        lbNoCompList->addItems(copy.NoCompress.split(u','));
    // Whole KiB only: a stored size of 100000 bytes appears as 97 and is saved by Apply as 99328.
    reBufSize->SetValue(copy.BufferSize / 1024);
    reFtpBufSize->SetValue(copy.FTPBufferSize / 1024);
    const TCompButton comp = CompButtonOf(copy.CompMode);
    (comp == TCompButton::None ? rbNoComp : comp == TCompButton::Gzip ? rbGzComp : rbZipComp)->setChecked(true);

    const TKvSecCopySettings &sec = Settings.SecCopySettings;
    edBakPrefix->setText(sec.BakPrefix);
    edBakSuffix->setText(sec.BakSuffix);
    edSyncPrefix->setText(sec.SyncPrefix);
    edSyncSuffix->setText(sec.SyncSuffix);
    cbFileDate->setCurrentIndex(std::clamp(sec.FileDateFormat, 0, 2));

    const TKvLogSettings &log = Settings.LogSettings;
    // The stored log mode packs several choices of this page into one value. LogControlsOf takes
    // it apart for the controls, and LogModeOf puts it together again in Apply.
    const TLogPageControls c = LogControlsOf(log.LogMode);
    m_logState = c.State;
    cbLogMode->setCurrentIndex(c.State.ModeIndex);
    cbWarning->setVisible(c.State.WarningVisible);
    cbWarning->setText(c.State.WarningCaption);
    cbWarning->setChecked(c.State.WarningChecked);
    cbVerify->setChecked(c.Verify);
    cbRestore->setChecked(c.Restore);
    cbCleanup->setChecked(c.Cleanup);
    cbPrint->setEnabled(c.State.PrintEnabled);
    cbPrint->setChecked(c.Print);
    paLogFile->setVisible(c.State.LogFileVisible);
    (c.TaskLog ? rbTaskLog : rbDefLog)->setChecked(true);
    // Has to follow the radio buttons, whose handler may untick cbDelLog. Set last, the stored
    // value wins.
    cbDelLog->setEnabled(c.TaskLog);
    cbDelLog->setChecked(c.DeleteLog);
    reSize->SetValue(log.LogSize);
    (log.DecimalSizes ? rbDecimal : rbBinary)->setChecked(true);
    // Not left to the handler of rbDecimal, which stays silent if the button already had this
    // state.
    laSizeUnit->setText(log.DecimalSizes ? QStringLiteral("kb") : QStringLiteral("KiB"));
    edMailPrefix->setText(log.MailLogPrefix);
    // The setting counts units from 1 and the combo box from 0, so 3 selects "month(s)". A stored
    // 0 is clamped to "day(s)".
    cbTimeUnit->setCurrentIndex(std::clamp(log.LogDelSettings.Mode - 1, 0, 3));
    reCount->SetValue(std::max(log.LogDelSettings.Count, 1));
    (log.LogDelSettings.Auto == 2 ? rbLogDelAuto : rbLogDelUser)->setChecked(true);

    const TPrinterSettings &printer = Settings.PrinterSettings;
    cxPrinter->clear();
    cxPrinter->addItems(m_context.Printers);
    // A stored printer that is not in the list gives -1 from indexOf and falls back to the first
    // entry.
    cxPrinter->setCurrentIndex(std::max(0, int(m_context.Printers.indexOf(printer.PrtName))));
    edTop->setText(centimetres(printer.Margins.Top));
    edBottom->setText(centimetres(printer.Margins.Bottom));
    edLeft->setText(centimetres(printer.Margins.Left));
    edRight->setText(centimetres(printer.Margins.Right));
    showPrinterFont();
    (printer.Orientation == TPrinterSettings::poLandscape ? rbLandscape : rbPortrait)->setChecked(true);

    const TKvDirectories &dirs = Settings.Directories;
    openFolderRow(TaskRow, dirs.TaskDir, dirs.UseTaskDir);
    openFolderRow(LogRow, dirs.LogDir, dirs.UseLogDir);
    openFolderRow(TempRow, dirs.TempDir, dirs.UseTempDir);
    // With the settings folder given on the command line, the row displays the folder in use and
    // the stored choice is not looked up.
    if (dirs.IniLoc == ilCommand) {
        openFolderRow(IniRow, m_context.IniDir, false);
    } else {
        QString chosen = dirs.IniLoc == ilRegistry ? GetRegIniPath() : QString();
        // A recorded folder that no longer exists counts as no choice.
        if (!chosen.isEmpty() && !QFileInfo(chosen).isDir())
            chosen.clear();
        openFolderRow(IniRow, chosen, true);
        // Must come after openFolderRow, which sets the hint to the command line text and hides it
        // unless the row is fixed.
        IniRow.Hint->setText(QStringLiteral("Note: a user selected ini directory is stored in ") + RegistryFileName());
        IniRow.Hint->show();
        // The starting point for Apply, which switches the settings folder only if the choice
        // differs from this one.
        m_oldIniChoice = chosen;
    }

    const TKvOtherSettings &other = Settings.OtherSettings;
    reMinPwd->SetValue(other.MinPwdLength);
    reMaxWait->SetValue(other.MaxWaitTime);
    cbWizard->setChecked(other.UseWizard);
    cbVssLog->setChecked(other.VssLog);
    cbSmtpLog->setChecked(other.SMTPLog);
    edDefaultTask->setText(other.DefaultTask);
    edDriveId->setText(other.DefDriveId);
    // Remembers how the entry stood on opening, so that Apply can tell whether the user changed
    // the box. An entry counts only if the default task file exists.
    m_contextMenu = HasUserContextMenu() && QFileInfo::exists(other.DefaultTask);
    const bool machine = HasMachineContextMenu();
    // A context menu entry for the whole machine takes precedence: the box is then disabled and
    // unticked, and Apply does not touch the entry.
    cbContextMenu->setEnabled(!machine);
    cbContextMenu->setChecked(!machine && m_contextMenu);

    // Forgets the page of an earlier run. If the printer page is requested but there is no
    // printer, ShowPage then falls back to page 0.
    m_oldPageIndex = -1;
    ShowPage(std::clamp(AIndex, 0, 8));
}

// Writes the controls back into Settings, which must still hold the old values on entry: some of
// them are compared with the new ones, and others stay in force where a field is locked or
// unreadable.
void TPrefsDialog::Apply(TKvSettings &Settings)
{
    TKvViewSettings &view = Settings.ViewSettings;
    view.SizeProgress = rbFileSize->isChecked();
    view.StatusOnTop = cbStatusOnTop->isChecked();
    view.PlaySound = cbSound->isChecked();
    view.WindowActions.clear();
    // Records whether the tooltip option changed, so the comparison has to come before the new
    // value is stored.
    if (cbShowTips->isChecked() != view.ShowToolTips)
        view.WindowActions.include(waToolTips);
    view.ShowToolTips = cbShowTips->isChecked();
    view.ShowNotifications = cbNotifications->isChecked();
    view.DarkMode = cbDarkMode->isChecked();
    view.DarkStyle = cbDarkStyle->isChecked();
    if (!m_styleFixedBit)
        view.ViewStyle = rgStyle->currentIndex();
    view.AutoWaitTime = int(reWait->Value());
    view.ComBgCol = m_bgColor;
    view.ComFgCol = m_fgColor;
    view.CustomCols = m_customColors.join(u',');

    TKvStartSettings &start = Settings.StartSettings;
    // Edited as a copy, so that the old values are still there for UpdateSettingsChanged.
    TKvStartSettings edited = start;
    edited.CheckUpdates = cbUpdate->isChecked();
    // The values are matched to the members by position, so their order has to follow the
    // declaration of the proxy record.
    edited.ProxySettings = {cbProxy->isChecked(), edProxy->text(), edUser->text(), m_proxyPwd, int(rePort->Value())};
    // Compared at this point, the two records differ at most in the update check and the proxy
    // settings, which were the only fields assigned so far.
    edited.UpdateChg = UpdateSettingsChanged(start, edited);
    edited.NoSplashScreen = cbSplash->isChecked();
    edited.StartupDelay = int(reStartup->Value());
    edited.FailNotification = cbNotify->isChecked();
    edited.ScanOnStart = cbScan->isChecked();
    start = edited;

    TKvShutdownSettings &down = Settings.ShutdownSettings;
    down.DownMode = DownModeOf(rbRestart->isChecked()  ? TDownButton::Restart
                               : rbHybrid->isChecked() ? TDownButton::Hybrid
                                                       : TDownButton::PowerOff);
    down.LockComputer = cbLock->isChecked();
    down.ShutdownDelay = int(reDownDelay->Value());

    TKvCopySettings &copy = Settings.CopySettings;
    QStringList types;
    // Taken in display order, so the setting is saved sorted and joined by commas.
    for (int i = 0; i < lbNoCompList->count(); ++i)
        types += lbNoCompList->item(i)->text();
    copy.NoCompress = types.join(u',');
    copy.BufferSize = int(reBufSize->Value()) * 1024;
    copy.FTPBufferSize = int(reFtpBufSize->Value()) * 1024;
    copy.CompMode = CompModeOf(rbNoComp->isChecked() ? TCompButton::None : rbGzComp->isChecked() ? TCompButton::Gzip : TCompButton::Zip);

    TKvSecCopySettings &sec = Settings.SecCopySettings;
    sec.BakPrefix = edBakPrefix->text();
    sec.BakSuffix = edBakSuffix->text();
    sec.SyncPrefix = edSyncPrefix->text();
    sec.SyncSuffix = edSyncSuffix->text();
    // Works on the four texts just taken over, so it has to come after them.
    ApplySecCopyDefaults(sec);
    sec.SetFileDateFormat(cbFileDate->currentIndex());

    TKvLogSettings &log = Settings.LogSettings;
    TLogPageControls c;
    // Begins with the state kept by logModeChanged, which includes the mode index, and adds the
    // ticks from the controls.
    c.State = m_logState;
    c.State.WarningChecked = cbWarning->isChecked();
    c.Verify = cbVerify->isChecked();
    c.Restore = cbRestore->isChecked();
    c.Cleanup = cbCleanup->isChecked();
    c.Print = cbPrint->isChecked();
    c.TaskLog = rbTaskLog->isChecked();
    c.DeleteLog = cbDelLog->isChecked();
    log.LogMode = LogModeOf(c);
    log.LogSize = int(reSize->Value());
    log.DecimalSizes = rbDecimal->isChecked();
    log.MailLogPrefix = edMailPrefix->text();
    log.LogDelSettings.Mode = cbTimeUnit->currentIndex() + 1;
    log.LogDelSettings.Count = int(reCount->Value());
    // 2 stands for deletion at program start and 1 for deletion on request. Prepare treats any
    // value other than 2 as "on request".
    log.LogDelSettings.Auto = rbLogDelAuto->isChecked() ? 2 : 1;

    TPrinterSettings &printer = Settings.PrinterSettings;
    printer.PrtName = m_context.Printers.isEmpty() ? QString() : cxPrinter->currentText();
    // A margin that cannot be read as a number keeps its former value, which is passed as the
    // fallback.
    printer.Margins.Top = hundredths(edTop->text(), printer.Margins.Top);
    printer.Margins.Bottom = hundredths(edBottom->text(), printer.Margins.Bottom);
    printer.Margins.Left = hundredths(edLeft->text(), printer.Margins.Left);
    printer.Margins.Right = hundredths(edRight->text(), printer.Margins.Right);
    printer.Orientation = rbLandscape->isChecked() ? TPrinterSettings::poLandscape : TPrinterSettings::poPortrait;
    // The font comes from the dialog's copy because the edit field holds just a description of it.
    printer.FontName = m_settings.PrinterSettings.FontName;
    printer.FontSize = m_settings.PrinterSettings.FontSize;
    printer.FontStyle = m_settings.PrinterSettings.FontStyle;

    // Rows named on the command line are left as they are: the stored folder stays.
    TKvDirectories &dirs = Settings.Directories;
    if (!TaskRow.Fixed)
        dirs.TaskDir = FolderRowOnOk(TaskRow.Selected->isChecked(), TaskRow.Edit->text());
    if (!LogRow.Fixed)
        dirs.LogDir = FolderRowOnOk(LogRow.Selected->isChecked(), LogRow.Edit->text());
    if (!TempRow.Fixed)
        dirs.TempDir = FolderRowOnOk(TempRow.Selected->isChecked(), TempRow.Edit->text());
    // Stays empty unless the settings folder changes below. ShowPrefsDialog passes it on to its
    // caller.
    NewIniName.clear();
    if (!IniRow.Fixed) {
        const bool selected = IniRow.Selected->isChecked();
        // "Default" is represented by an empty choice, the same value Prepare records when no
        // folder was selected.
        const QString choice = selected ? FolderRowOnOk(true, IniRow.Edit->text()) : QString();
        dirs.IniLoc = selected ? ilRegistry : ilNormal;
        // Both sides get the trailing delimiter first, so that two spellings of one folder that
        // differ only in it do not count as a change.
        if (AddPathDelimiter(choice) != AddPathDelimiter(m_oldIniChoice))
            NewIniName = SetIniPath(choice, m_context.SettingsDir);
    }

    TKvOtherSettings &other = Settings.OtherSettings;
    other.MinPwdLength = int(reMinPwd->Value());
    other.MaxWaitTime = int(reMaxWait->Value());
    other.UseWizard = cbWizard->isChecked();
    other.VssLog = cbVssLog->isChecked();
    other.SMTPLog = cbSmtpLog->isChecked();
    other.DefaultTask = edDefaultTask->text();
    other.DefDriveId = DriveIdOnOk(edDriveId->text());
    if (cbContextMenu->isEnabled() && cbContextMenu->isChecked() != m_contextMenu)
        SetContextMenuEntry(m_contextMenu, m_context.ProgramFile);
    other.ContextMenu = cbContextMenu->isChecked();
}

// Runs the dialog once for the given settings. Returns true after OK with Settings updated, and
// false otherwise with Settings unchanged.
bool TPrefsDialog::Execute(int AIndex, TKvSettings &Settings)
{
    Prepare(AIndex, Settings);
    SetFormPosition(this, MainForm() && MainForm()->isVisible() ? DefaultPos : ScreenCenterPos);
    if (execModal() != mrOk)
        return false;
    // Has to be a copy, since Apply overwrites the record it is compared with.
    const TKvViewSettings before = Settings.ViewSettings;
    Apply(Settings);
    const TKvViewSettings &view = Settings.ViewSettings;
    // The style follows the preference at once, not only at the next start.
    if (view.DarkStyle != before.DarkStyle || view.DarkMode != before.DarkMode)
        ApplyStartStyle(view.DarkStyle, view.DarkMode);
    return true;
}

// Entry point for callers that do not need the dialog object. NewIniName may be null; it is
// written only after OK and receives an empty string if the settings folder was not changed.
bool ShowPrefsDialog(int AIndex, TKvSettings &Settings, const TPrefsContext &Context, QString *NewIniName)
{
    TPrefsDialog dialog(Context);
    const bool ok = dialog.Execute(AIndex, Settings);
    if (ok && NewIniName)
        *NewIniName = dialog.NewIniName;
    return ok;
}

} // namespace kv

#include "moc_SettingsDlg.cpp"
