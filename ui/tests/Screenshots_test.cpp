// Renders one picture of each form kind in the light and the dark style, so that a person can
// look at them, and checks what a machine can: fonts exist, nothing lies outside its parent.
// Pictures go to $KV_SCREENSHOT_DIR when set, else to a scratch folder.
#include "foundation/paths/TextFilter.h"
#include "foundation/run/ScriptedRunUi.h"
#include "testsupport/ScreenshotSupport.h"
#include "ui/Indicators.h"
#include "ui/Prgrss.h"
#include "ui/SelectDlg.h"
#include "ui/StatusWindow.h"
#include "ui/ZeigFortschritt.h"
#include "ui/browser/ShellDirDlg.h"
#include "ui/controls/CheckBoxes.h"
#include "ui/controls/NumberEd.h"
#include "ui/dialogs/AccountDlg.h"
#include "ui/dialogs/ConfirmCertDlg.h"
#include "ui/dialogs/CryptPwdDlg.h"
#include "ui/dialogs/FilterDlg.h"
#include "ui/dialogs/InputString.h"
#include "ui/dialogs/LogonDlg.h"
#include "ui/dialogs/MemoDlg.h"
#include "ui/dialogs/NewPwdDlg.h"
#include "ui/dialogs/TextDlg.h"
#include "ui/dialogs/TimeCompareDlg.h"
#include "ui/viewer/ShowMemo.h"
#include "ui/viewer/tests/RunLogFixture.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/PwdDlg.h"
#include "ui/widgets/ShowMessageDlg.h"
#include "ui/widgets/StyleUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kv;

namespace {

using Screenshots = kvtest::ScreenshotTest;

// Kept at namespace scope so that the captureless builder in ChoiceDialog can read it.
const TButtonArray choices{QStringLiteral("Start the task"), QStringLiteral("Edit the task"),
                           QStringLiteral("Control panel"), QStringLiteral("Start later")};

} // namespace

// Each shoot call writes two files, here message-box-light.png and message-box-dark.png. The first
// argument is the file name stem, so it has to be unique among all tests: with KV_SCREENSHOT_DIR
// set they share one folder, and a repeated stem would overwrite an earlier picture.
TEST_F(Screenshots, MessageBox)
{
    // shoot calls the builder once per style, after it has switched the style. Every builder
    // therefore has to make a new form on each call and must not hand out one that it kept from
    // the light pass.
    shoot(QStringLiteral("message-box"), [] {
        auto box = std::make_unique<TShowMsgDialog>();
        box->Prepare(QStringLiteral("Replace file|The file \"report.docx\" already exists in the destination.\r\n"
                                    "Do you want to replace it?"),
                     0, mdtConfirmYesNo, mbNo);
        // The pointer converts to std::unique_ptr<QWidget> on return, so shoot owns the form and
        // destroys it at the end of the style's pass.
        return box;
    });
    shoot(QStringLiteral("message-box-error"), [] {
        auto box = std::make_unique<TShowMsgDialog>();
        box->Prepare(QStringLiteral("Disk full"), 0, mdtError, mbYes);
        return box;
    });
}

TEST_F(Screenshots, PasswordPrompt)
{
    // The line break and the quotes in the prompt make the layout check cover a caption of two
    // lines.
    shoot(QStringLiteral("password-prompt"), [] {
        auto dialog = std::make_unique<TPasswordDialog>();
        dialog->Prepare(QStringLiteral("Password"), QStringLiteral("Enter the password of the task\n\"Documents weekly\""),
                        true, true, 2);
        return dialog;
    });
}

TEST_F(Screenshots, TextDisplay)
{
    shoot(QStringLiteral("text-display"), [] {
        auto form = std::make_unique<TfrmShow>();
        form->Prepare(QStringLiteral("Output of the program"),
                      QStringLiteral("rsync: building file list ... done\r\n12 files copied\r\nexit code 0"), 0);
        return form;
    });
}

TEST_F(Screenshots, ChoiceDialog)
{
    // In the preselection, 0x100 is the bit that ticks the option box. SelectDlg_test.cpp expects
    // the same from 0x102, which also makes the button at index 2 the default.
    shoot(QStringLiteral("choice-dialog"), [] {
        auto dialog = std::make_unique<TSelectDialog>();
        dialog->Prepare(QString(), QStringLiteral("The task \"Documents weekly\" is already running.\nWhat do you want to do?"),
                        mtConfirmation, fsBold, choices, QStringLiteral("Do not ask again"), 0, 0x100, QString());
        return dialog;
    });
}

TEST_F(Screenshots, Controls)
{
    // The final false switches off the overlap check between the panel's children. That every
    // visible child lies inside its parent is still checked, at any depth.
    shoot(
        QStringLiteral("controls"),
        [] {
            // The panel is a bare widget that only holds the controls. Its object name appears in
            // the trace of a failed check, which would otherwise show an empty parent name.
            auto panel = std::make_unique<QWidget>();
            panel->setObjectName(QStringLiteral("panel"));
            auto *glyphs = new TSvgImageList(panel.get(), QSize(24, 24));
            // Three icons are loaded because both loops below use the image indexes 0 to 2. A
            // further button in a loop needs a further icon here.
            AddDesignedIcons(*glyphs, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("close")});
            auto *grid = new QGridLayout(panel.get());
            const TButtonLayout layouts[] = {blGlyphLeft, blGlyphTop, blGlyphRight};
            const char *captions[] = {"&Start", "Cancel", "Close"};
            // Each pass combines one caption with one glyph position. The last button is disabled,
            // so the picture shows that look too: "Close" with its glyph on the right, greyed by
            // the style.
            for (int i = 0; i < 3; ++i) {
                auto *button = new TNxButton(panel.get());
                button->setText(QLatin1String(captions[i]));
                button->SetImages(glyphs);
                button->SetImageIndex(i);
                button->SetLayout(layouts[i]);
                button->setEnabled(i != 2);
                grid->addWidget(button, 0, i);
            }
            // The three speed buttons share group 1 and differ in state: index 0 is down, index 1
            // is disabled and index 2 is flat.
            for (int i = 0; i < 3; ++i) {
                auto *speed = new TNxSpeedButton(panel.get());
                speed->SetImages(glyphs);
                speed->SetImageIndex(i);
                speed->SetGroupIndex(1);
                speed->SetFlat(i == 2);
                speed->setFixedSize(34, 34);
                if (i == 0)
                    speed->SetDown(true);
                speed->setEnabled(i != 1);
                grid->addWidget(speed, 1, i);
            }
            auto *bar = new TNewProgressBar(panel.get());
            bar->SetPosition(60);
            bar->setFixedHeight(14);
            grid->addWidget(bar, 2, 0, 1, 3);
            auto *busy = new TNewProgressBar(panel.get());
            busy->SetStyle(npsReverse);
            busy->Pause(true);
            busy->setFixedHeight(14);
            grid->addWidget(busy, 3, 0, 1, 3);
            // The lamps get a widget and a row layout of their own, so that four small items fit
            // into one grid row that spans all three columns.
            auto *lamps = new QWidget(panel.get());
            auto *row = new QHBoxLayout(lamps);
            // The four passes give a lit and an unlit lamp of each class: 0 is a TSpotIndicator
            // that is on, 1 one that is off, 2 a TLamp that is on, 3 one that is off. The two
            // classes have different setters, so the common QWidget pointer is used only for the
            // size and the layout.
            for (int i = 0; i < 4; ++i) {
                QWidget *lamp = nullptr;
                if (i < 2) {
                    auto *spot = new TSpotIndicator(lamps);
                    spot->SetIndicate(i == 0);
                    lamp = spot;
                } else {
                    auto *plain = new TLamp(lamps);
                    plain->SetLightOn(i == 2);
                    lamp = plain;
                }
                lamp->setFixedSize(16, 16);
                row->addWidget(lamp);
            }
            // The stretch takes up the spare width, which keeps the fixed 16 pixel lamps together
            // at the left instead of spreading them over the row.
            row->addStretch();
            grid->addWidget(lamps, 4, 0, 1, 3);
            panel->adjustSize();
            return panel;
        },
        false);
}

TEST_F(Screenshots, ProgressWindowDuringARun)
{
    // The cache as a backup run leaves it in the middle of a file.
    TScriptedRunUi cache;
    // The control, the options and the cache are declared outside the builder because it captures
    // them by reference and runs twice. shoot destroys each window before it returns, so they
    // outlive both windows.
    TRunControl control;
    // One set of options goes to the cache and to the window, so the two cannot disagree about
    // what is shown.
    const TProgressOptions options{poBackup, poAction, poPause, poMinimize};
    cache.ShowProgress(QStringLiteral("Documents weekly"), QStringLiteral("Destination"),
                       QStringLiteral("/media/backup/Documents"), options, 0, false, false);
    cache.WriteStatus(1, QStringLiteral("124 of 200 files copied (812 MiB of 1.2 GiB)"));
    cache.WriteStatus(2, QStringLiteral("Errors: none"));
    cache.UpdatePrompt(ssFile, QString(), QStringLiteral("/home/alice/projects/2026/annual-report/report-final.odt"),
                       3565158);
    cache.SetAction(acCopy);
    cache.SetStepProgress(45);
    cache.SetTotalProgress(62);
    cache.SetTotalAmount(QStringLiteral("1.2 GiB"));
    cache.SetSpeed(QStringLiteral("24.5 MB/s"));
    cache.SetElapsedTime(83000);
    // The window itself gets no progress values. The 45 and 62 percent, the speed and the status
    // lines are set on the cache alone and can reach the window only through SetSource, which is
    // why the cache is filled before shoot is called.
    shoot(QStringLiteral("progress-window"), [&] {
        auto window = std::make_unique<TZeigFortschritt>();
        window->SetSource(&cache);
        window->WriteVersion(QStringLiteral("Version 6.0"), QStringLiteral("User: alice"));
        window->ShowProgress(&control, QStringLiteral("Documents weekly"), QStringLiteral("Destination"),
                             QStringLiteral("/media/backup/Documents"), options, 0, false, false);
        window->UpdateView();
        return window;
    });
}

TEST_F(Screenshots, EndOfRunDisplay)
{
    TScriptedRunUi cache;
    TRunControl control;
    const TProgressOptions options{poBackup, poAction, poPause};
    cache.ShowProgress(QStringLiteral("Documents weekly"), QStringLiteral("Destination"),
                       QStringLiteral("/media/backup/Documents"), options, 0, false, false);
    cache.SetTotalAmount(QStringLiteral("1.2 GiB"));
    // The qualified name calls the implementation in TRunUi directly and bypasses virtual
    // dispatch, so an override in TScriptedRunUi would not run here.
    cache.TRunUi::ShowStatus(psWarning, QStringLiteral("Backup completed with warnings"),
                             QStringLiteral("200 files copied (1.2 GiB)"), QStringLiteral("2 files skipped"), clBlack, 0);
    shoot(QStringLiteral("progress-window-end"), [&] {
        auto window = std::make_unique<TZeigFortschritt>();
        window->SetSource(&cache);
        window->ShowProgress(&control, QStringLiteral("Documents weekly"), QStringLiteral("Destination"),
                             QStringLiteral("/media/backup/Documents"), options, 0, false, false);
        // The builder has to return before shoot can take the picture, so nobody answers this
        // status. The callback is there to receive an answer and ignores it.
        window->BeginStatus(psWarning, QStringLiteral("Backup completed with warnings"),
                            QStringLiteral("200 files copied (1.2 GiB)"), QStringLiteral("2 files skipped"),
                            RGB(192, 96, 0), 0, [](TStatusAnswer) {});
        return window;
    });
}

TEST_F(Screenshots, StatusWindow)
{
    // The info line and the progress are set after ShowStatus, once the window has its title and
    // text. The long path shows how the info line copes with its width.
    shoot(QStringLiteral("status-window"), [] {
        auto window = std::make_unique<TStatusWindow>();
        window->ShowStatus(ScreenCenterPos, QStringLiteral("FTP connection"), QStringLiteral("Connecting to ftp.example.org"),
                           true, -1);
        window->SetInfo(QStringLiteral("/backup/Documents/projects/2026/annual-report"));
        window->SetProgress(40);
        return window;
    });
}

TEST_F(Screenshots, NumericEditsAndCheckBoxes)
{
    // The overlap check looks at direct children only. The edit and its up/down are children of
    // boxCopies, not of the panel, so the last argument names that box for a check of its own.
    shoot(
        QStringLiteral("numeric-and-check-controls"),
        [] {
            auto panel = std::make_unique<QWidget>();
            panel->setObjectName(QStringLiteral("panel"));
            auto *grid = new QGridLayout(panel.get());
            // Puts the text into column 0 of the given row. The control that belongs to it goes
            // into column 1 and has to be added with the same row number.
            const auto label = [&](const char *text, int row) {
                auto *l = new QLabel(QLatin1String(text), panel.get());
                grid->addWidget(l, row, 0);
            };
            label("Address (hex bytes):", 0);
            auto *hex = new TNumberEdit(panel.get());
            hex->setObjectName(QStringLiteral("edAddress"));
            // Width, byte display and number mode are set before the value. 0x1234 needs exactly
            // the 16 bits allowed here, as the two bytes 0x12 and 0x34.
            hex->SetBits(16);
            hex->SetBytes(true);
            hex->SetNumMode(nmHex);
            hex->SetValue(0x1234);
            grid->addWidget(hex, 0, 1);
            label("Copies (1 .. 999):", 1);
            // The up/down sits beside its edit without a layout of its own.
            auto *box = new QWidget(panel.get());
            // The overlap check finds the box by this name. findChild returns null when no name
            // matches, and expectNoOverlap needs a real widget, so the name must be changed in
            // both places together.
            box->setObjectName(QStringLiteral("boxCopies"));
            box->setFixedSize(120, 26);
            auto *copies = new TRangeEdit(box);
            copies->setObjectName(QStringLiteral("edCopies"));
            // With no layout in the box, the geometry has to be set by hand. The edit takes 96 of
            // the 120 pixels and leaves 24 for the up/down, which gets no geometry here, only its
            // associate.
            copies->setGeometry(0, 0, 96, 26);
            copies->SetMinValue(1);
            copies->SetMaxValue(999);
            copies->SetValue(12);
            copies->setAlignment(Qt::AlignRight);
            auto *updown = new TNumUpDown(box);
            updown->setObjectName(QStringLiteral("udCopies"));
            updown->SetAssociate(copies);
            grid->addWidget(box, 1, 1);
            label("Wait (s):", 2);
            auto *wait = new TFloatEdit(panel.get());
            wait->setObjectName(QStringLiteral("edWait"));
            wait->SetFloatFormat(ffPrefix);
            wait->SetDigits(3);
            // 0.0025 is 2.5 thousandths, a value that gives the prefix format something to do.
            wait->SetValue(0.0025);
            grid->addWidget(wait, 2, 1);
            label("Size:", 3);
            auto *size = new TFloatEdit(panel.get());
            size->setObjectName(QStringLiteral("edSize"));
            size->SetThSeparator(u' ');
            // The value has seven digits before the decimal point, enough for two separators: 1
            // 234 567.
            size->SetValue(1234567.5);
            grid->addWidget(size, 3, 1);
            label("Weekdays:", 4);
            auto *days = new TCheckComboBox(panel.get());
            days->setObjectName(QStringLiteral("cbDays"));
            days->SetHintPrefix(QStringLiteral("Runs on: "));
            days->SetItems({QStringLiteral("Monday|Mo"), QStringLiteral("Tuesday|Tu"), QStringLiteral("Wednesday|We"),
                            QStringLiteral("Thursday|Th"), QStringLiteral("Friday|Fr"), QStringLiteral("Saturday|Sa"),
                            QStringLiteral("Sunday|Su")});
            // 0x15 is binary 10101. Bits 0, 2 and 4 are set, the places of Monday, Wednesday and
            // Friday in the list above.
            days->SetSelected(0x15);
            grid->addWidget(days, 4, 1);
            for (const bool on : {true, false}) {
                auto *group = new TCheckGroupBox(panel.get());
                group->setObjectName(on ? QStringLiteral("gbOn") : QStringLiteral("gbOff"));
                group->SetCaption(on ? QStringLiteral("Keep old copies") : QStringLiteral("Limit the speed"));
                group->SetCheckedState(on);
                auto *inner = new QGridLayout(group);
                auto *text = new QLabel(on ? QStringLiteral("Copies:") : QStringLiteral("kB/s:"), group);
                inner->addWidget(text, 0, 0);
                auto *edit = new TNumberEdit(group);
                edit->SetValue(on ? 3 : 500);
                inner->addWidget(edit, 0, 1);
                group->setEnabled(true);
                // The checked group goes to row 5 and the unchecked one to row 6. Each spans both
                // columns, the one of the labels and the one of the controls.
                grid->addWidget(group, 5 + (on ? 0 : 1), 0, 1, 2);
            }
            panel->adjustSize();
            return panel;
        },
        true, [](QWidget *form) { return QList<QWidget *>{form->findChild<QWidget *>(QStringLiteral("boxCopies"))}; });
}

TEST_F(Screenshots, ViewerWithARunLog)
{
    // The folder is deleted when this object goes out of scope. It therefore belongs to the test
    // and not to the builder, so both passes read the same log and it is still there while a
    // viewer is open.
    QTemporaryDir logs;
    ASSERT_TRUE(kvtest::WriteFixtureRun(logs.path(), 1, true));
    ASSERT_TRUE(kvtest::WriteFixtureRun(logs.path(), 2, false));
    ASSERT_TRUE(kvtest::WriteFixtureRun(logs.path(), 3, true));
    // WriteFixtureRun is given the folder alone, so this file name has to agree with the one it
    // writes.
    const QString logName = logs.filePath(QStringLiteral("Kelvane.log"));
    // The cast in the last argument is valid because the builder returns a TShowTextDialog. It
    // adds the children of pnTop to the overlap check, which does not descend by itself.
    shoot(
        QStringLiteral("log-viewer"),
        [&] {
            auto viewer = std::make_unique<TShowTextDialog>();
            viewer->Execute(QStringLiteral("Log"), logName, QStringLiteral("Previous run"), QStringLiteral("Next run"),
                            kvtest::RunLogSectionMark, QStringLiteral("Previous error"), QStringLiteral("Next error"),
                            kvtest::RunLogErrorMark, QStringLiteral("Logs|*.log"), ScreenCenterPos, -1, stShow,
                            AllShowDlgButtons, 0);
            // Has to follow Execute, which passes in the log and the error mark.
            viewer->PrevError();
            return std::unique_ptr<QWidget>(std::move(viewer));
        },
        true, [](QWidget *form) { return QList<QWidget *>{static_cast<TShowTextDialog *>(form)->pnTop}; });
}

TEST_F(Screenshots, DirectoryBrowser)
{
    QTemporaryDir tree;
    // mkpath creates missing parents as well, so the deepest folders are enough. A tree made for
    // the test keeps the picture independent of the folders on the machine.
    for (const char *dir : {"Documents/Taxes/2025", "Documents/Taxes/2026", "Pictures", "Projects/kelvane"})
        QDir().mkpath(tree.filePath(QLatin1String(dir)));
    QFile file(tree.filePath(QStringLiteral("Documents/Taxes/2026/return.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF");
    // Closing writes out the buffered bytes before the dialog looks at the folder.
    file.close();
    const QString home = tree.filePath(QStringLiteral("Documents"));
    shoot(
        QStringLiteral("directory-browser"),
        [&] {
            auto dialog = std::make_unique<TShellDirDialog>();
            dialog->cbxFiles->setChecked(true);
            dialog->Prepare(QStringLiteral("Select the destination folder"), false, true, true, home,
                            tree.filePath(QStringLiteral("Documents/Taxes/2026")));
            // The root moves to the scratch tree first. GoToFolder then asks again for the folder
            // already given to Prepare, so that the selection is made below the new root.
            dialog->SetRoot(TDirRoot::Folder, tree.path());
            dialog->GoToFolder(tree.filePath(QStringLiteral("Documents/Taxes/2026")));
            return std::unique_ptr<QWidget>(std::move(dialog));
        },
        true, [](QWidget *form) { return QList<QWidget *>{form->findChild<QWidget *>(QStringLiteral("panBottom"))}; });
}

// An ASSERT inside shoot leaves only shoot, not the test. If one dialog gives no picture, its
// remaining style is skipped but the dialogs after it are still drawn.
TEST_F(Screenshots, EntryDialogs)
{
    shoot(QStringLiteral("input-string"), [] {
        auto dialog = std::make_unique<TInputStringDialog>();
        dialog->Prepare(QStringLiteral("Rename task"), QStringLiteral("New name of the task:"),
                        QStringLiteral("Documents weekly"));
        return dialog;
    });
    // The fields sit in Rahmen, one level below the dialog, so their overlap is checked through
    // the last argument.
    shoot(QStringLiteral("text-fields"), [] {
        auto dialog = std::make_unique<TTextEingabe>();
        dialog->Prepare(QStringLiteral("FTP server"), QStringLiteral("Host:"), QStringLiteral("Port:"),
                        QStringLiteral("Passive mode"), QStringLiteral("ftp.example.org"), QStringLiteral("21"), tsOn);
        return dialog;
    }, true, [](QWidget *form) { return QList<QWidget *>{static_cast<TTextEingabe *>(form)->Rahmen}; });
    shoot(QStringLiteral("memo-dialog"), [] {
        auto dialog = std::make_unique<TMemoDialog>();
        dialog->Prepare(QStringLiteral("File types"), QStringLiteral("File types not to compress (one per line):"),
                        QStringLiteral("zip,7z,jpg,\"my archive.rar\""), true);
        return dialog;
    });
    // Static storage lets the captureless builder below use the filter. Mode and text are set
    // outside the declaration, so they are applied anew whenever the test is repeated in one
    // process.
    static TTextFilter filter(true, true);
    filter.SetMode(fmExclude);
    filter.SetFilter(QStringLiteral("+*.tmp|~*|*.bak"));
    shoot(QStringLiteral("filter-dialog"), [] {
        auto dialog = std::make_unique<TFilterDialog>();
        dialog->Prepare(QStringLiteral("Filter for files"), QStringLiteral("Files in /home/alice/Documents"), true, true,
                        filter);
        return dialog;
    }, true, [](QWidget *form) { return QList<QWidget *>{static_cast<TFilterDialog *>(form)->gbFilter}; });
    shoot(QStringLiteral("logon-dialog"), [] {
        auto dialog = std::make_unique<TLogonDialog>();
        dialog->Prepare(QStringLiteral("Connect to"),
                        QStringLiteral("The update is installed under this account. Enter its name and password."), true,
                        QStringLiteral("alice"));
        return dialog;
    });
    // Each of the three panels is checked separately: controls are compared with others in the
    // same panel, and the dialog's own check compares the panels with each other.
    shoot(QStringLiteral("new-password"), [] {
        auto dialog = std::make_unique<TNewPwdDialog>();
        dialog->Prepare(QStringLiteral("Password of the archive"), QStringLiteral("Kelvane-2026!"), true, true, 8);
        return dialog;
    }, true, [](QWidget *form) {
        auto *d = static_cast<TNewPwdDialog *>(form);
        return QList<QWidget *>{d->paPwd, d->paConfirm, d->paBottom};
    });
    // The same class with an empty password and both switches off. Hidden children are skipped by
    // the layout checks, so parts that this variant hides cannot make them fail.
    shoot(QStringLiteral("new-password-query"), [] {
        auto dialog = std::make_unique<TNewPwdDialog>();
        dialog->Prepare(QStringLiteral("Password"), QString(), false, false, 8);
        return dialog;
    });
    shoot(QStringLiteral("account-dialog"), [] {
        auto dialog = std::make_unique<TAccountDialog>();
        // After C++ escaping the text reads \\nas\backup.
        dialog->Prepare(QStringLiteral("Network share"), QStringLiteral("Account for \\\\nas\\backup"), QStringLiteral("backup"),
                        QStringLiteral("secret"), true, true, 0);
        return dialog;
    }, true, [](QWidget *form) {
        auto *d = static_cast<TAccountDialog *>(form);
        return QList<QWidget *>{d->pnTop, d->pnCenter, d->pnBottom};
    });
}

TEST_F(Screenshots, CompareModeAndEncryptionPassword)
{
    shoot(QStringLiteral("compare-mode"), [] {
        auto dialog = std::make_unique<TTimeCompareDialog>();
        // The variable is made anew in each builder call, so both styles start from mode 2 even if
        // Prepare changes it.
        int mode = 2;
        dialog->Prepare(true, false, mode, 2, true);
        return dialog;
    });
    shoot(QStringLiteral("compare-tolerance-only"), [] {
        auto dialog = std::make_unique<TTimeCompareDialog>();
        int mode = 0;
        dialog->Prepare(false, false, mode, 4, false);
        return dialog;
    });
    shoot(QStringLiteral("encryption-password"), [] {
        auto dialog = std::make_unique<TCryptPwdDialog>();
        dialog->Prepare(QStringLiteral("File encryption"), QStringLiteral("Documents weekly\r\nuses encryption"), 6);
        return dialog;
    });
}

TEST_F(Screenshots, CertificateQuestion)
{
    shoot(QStringLiteral("certificate-question"), [] {
        auto dialog = std::make_unique<TConfirmCertDialog>();
        // All facts are fixed text, and Expired is set by hand rather than worked out from
        // ValidUntil. The picture thus depends neither on the clock nor on a real certificate.
        TCertificateFacts facts;
        facts.Server = QStringLiteral("CN=ftp.example.org");
        facts.Version = QStringLiteral("3");
        facts.SerialNumber = QStringLiteral("305419896");
        facts.ValidUntil = QStringLiteral("31.01.2025 12:00");
        facts.Fingerprint = QStringLiteral("3F:2A:99:10:4B:C7:8E:01:5D:AA:62:F0:19:77:C3:0E");
        facts.Issuer = QStringLiteral("CN=Example CA\nO=Example Ltd\nC=DE");
        facts.Expired = true;
        facts.Verification = QStringLiteral("Not verified: unable to get local issuer certificate");
        dialog->Prepare(facts);
        return dialog;
    });
}
