// The options that exclude or force each other, over tables of settings and scripted answers.
#include "taskeditor/model/OptionInterlocks.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Answers questions from a list and records what was asked.
struct Answers {
    // Used up from the front, one for each question. Once the list is empty the answer is no, so
    // an unexpected question is declined and still shows up in the record.
    QList<bool> replies;
    QStringList asked;
    // The returned function keeps a pointer to this object, so the object must outlive it and stay
    // where it is.
    TAskYesNo ask()
    {
        return [this](const QString &AQuestion) {
            asked << AQuestion;
            return replies.isEmpty() ? false : replies.takeFirst();
        };
    }
};

} // namespace

TEST(OptionInterlocks, SwitchingSynchronisationOnAsksOnlyOnItsPage)
{
    // The number of expected questions is part of each row, because a superfluous question is as
    // wrong as a missing one.
    struct Row {
        const char *what;
        int before;
        int chosen;
        bool pageShown;
        QList<bool> replies;
        int asked;
        int after;
    } rows[] = {
        {"reading a task", 0, 1, false, {}, 0, 1},
        {"page, yes", 0, 2, true, {true}, 1, 2},
        {"page, no returns Off", 0, 3, true, {false}, 1, 0},
        {"between modes", 1, 3, true, {}, 0, 3},
        {"off", 2, 0, true, {}, 0, 0},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        s.SyncMode = row.before;
        Answers answers{row.replies, {}};
        ChooseSyncMode(s, row.chosen, row.pageShown, answers.ask());
        EXPECT_EQ(answers.asked.size(), row.asked) << row.what;
        EXPECT_EQ(s.SyncMode, row.after) << row.what;
        if (row.asked) {
            EXPECT_EQ(answers.asked[0], SyncOnQuestion());
        }
    }
    // Counts the lines of the text, so six parts mean five line breaks.
    EXPECT_EQ(SyncOnQuestion().split(u'\n').size(), 6);
    EXPECT_TRUE(SyncOnQuestion().endsWith(QStringLiteral("=> Enable synchronization?")));
}

TEST(OptionInterlocks, SwitchingSynchronisationOffClearsItsCopiesAndRecycleBin)
{
    TBackupTaskSettings s;
    s.SyncMode = 1;
    s.SyncFiles = true;
    s.UseRecycler = true;
    // No function for questions is handed over, so switching off has to manage without asking.
    ChooseSyncMode(s, 0, true, {});
    EXPECT_EQ(s.SyncMode, 0);
    EXPECT_FALSE(s.SyncFiles);
    EXPECT_FALSE(s.UseRecycler);
}

TEST(OptionInterlocks, SynchronisationAgainstDeletingSourceFiles)
{
    // Two questions can follow each other: first whether to give up deleting, then the general
    // warning about synchronisation.
    struct Row {
        const char *what;
        QList<bool> replies;
        int syncAfter;
        bool deleteAfter;
    } rows[] = {
        {"yes to both questions", {true, true}, 1, false},
        {"no to giving up deletion", {false}, 0, true},
        {"yes, then no to the warning", {true, false}, 0, false},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        s.DeleteFile = true;
        Answers answers{row.replies, {}};
        ChooseSyncMode(s, 1, true, answers.ask());
        EXPECT_EQ(s.SyncMode, row.syncAfter) << row.what;
        EXPECT_EQ(s.DeleteFile, row.deleteAfter) << row.what;
        // Uses value(0), which gives an empty string for an empty list, so a missing question
        // fails the comparison instead of reading past the end.
        EXPECT_EQ(answers.asked.value(0), SyncDisablesSourceDeleteQuestion()) << row.what;
    }
}

TEST(OptionInterlocks, CheckingSourceDeletion)
{
    // Deletion needs the dialog's consent and, with synchronisation on, a yes to giving that up.
    // If either is missing, deletion stays off and the folder option goes to 0. Success also
    // switches Verify on.
    struct Row {
        const char *what;
        int sync;
        bool confirm;
        QList<bool> replies;
        bool deleteAfter;
        int syncAfter;
        bool verifyAfter;
        int delDirsAfter;
        bool changed;
    } rows[] = {
        {"confirmed without sync", 0, true, {}, true, 0, true, 3, true},
        {"confirmed, sync given up", 2, true, {true}, true, 0, true, 3, true},
        {"confirmed, sync kept", 2, true, {false}, false, 2, false, 0, false},
        {"not confirmed", 0, false, {}, false, 0, false, 0, false},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        s.SyncMode = row.sync;
        s.SyncFiles = row.sync != 0;
        // Starts at 1 to tell three outcomes apart: 3 is the dialog's choice, 0 the reset after a
        // refusal, and 1 would mean that the value was never touched.
        s.DelSourceDelDir = 1;
        Answers answers{row.replies, {}};
        const bool changed = SourceDeleteClicked(
            s, true, true,
            [&row](int &ADelDirs) {
                // Writes its choice even when it then refuses, so the "not confirmed" row shows
                // that the value is dropped.
                ADelDirs = 3;
                return row.confirm;
            },
            answers.ask());
        EXPECT_EQ(s.DeleteFile, row.deleteAfter) << row.what;
        EXPECT_EQ(s.SyncMode, row.syncAfter) << row.what;
        EXPECT_EQ(s.Verify, row.verifyAfter) << row.what;
        EXPECT_EQ(s.DelSourceDelDir, row.delDirsAfter) << row.what;
        EXPECT_EQ(changed, row.changed) << row.what;
        // The question about synchronisation comes after the dialog, so it is expected only when
        // the dialog was confirmed.
        if (row.sync && row.confirm) {
            EXPECT_EQ(answers.asked, QStringList{SourceDeleteDisablesSyncQuestion()}) << row.what;
        }
    }
}

TEST(OptionInterlocks, SourceDeletionAwayFromItsPageAndWithShadowCopies)
{
    TBackupTaskSettings s;
    s.SyncMode = 1;
    bool asked = false;
    // Away from its page the tick is taken as it is, even beside an active synchronisation: no
    // dialog opens and no change is reported.
    EXPECT_FALSE(SourceDeleteClicked(s, true, false, [&asked](int &) { return asked = true; }, {}));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(s.DeleteFile);
    // Unticking needs neither dialog nor question, hence the two empty functions.
    EXPECT_TRUE(SourceDeleteClicked(s, false, true, {}, {}));
    EXPECT_FALSE(s.DeleteFile);

    s.DeleteFile = true;
    SetUseVss(s, true);
    EXPECT_TRUE(s.UseVss);
    EXPECT_FALSE(s.DeleteFile);
    // The same call that went through above with the page hidden is now turned down, because
    // shadow copies are on.
    EXPECT_FALSE(SourceDeleteClicked(s, true, false, {}, {}));
    EXPECT_FALSE(s.DeleteFile);
}

TEST(OptionInterlocks, MailBoxAndItsDialog)
{
    struct Row {
        const char *what;
        bool changedBefore;
        bool ok;
        TMailMode modeAfter;
        bool changedAfter;
    } rows[] = {
        {"cancel, unchanged task", false, false, mmNone, false},
        {"cancel, changed task", true, false, mmNone, true},
        {"ok", false, true, mmError, true},
    };
    for (const Row &row : rows) {
        TBackupTaskSettings s;
        s.MailData.SMTP = QStringLiteral("smtp.example.org");
        bool changed = row.changedBefore;
        TMailMode offered = mmNone;
        // The dialog gets the mode mmAlways as a proposal although the task has mmNone. It edits
        // data and mode in both cases, so the cancel rows prove that it works on copies which are
        // taken over only after ok.
        MailBoxClicked(s, true, changed, [&](TMailData &AData, TMailMode &AMode) {
            offered = AMode;
            AData.SMTP = QStringLiteral("other.example.org");
            AMode = mmError;
            return row.ok;
        });
        EXPECT_EQ(offered, mmAlways) << row.what;
        EXPECT_EQ(s.MailMode, row.modeAfter) << row.what;
        // A cancelled dialog must leave the flag as it found it: an earlier change to the task
        // stays recorded.
        EXPECT_EQ(changed, row.changedAfter) << row.what;
        EXPECT_EQ(s.MailData.SMTP == QStringLiteral("other.example.org"), row.ok) << row.what;
    }
    TBackupTaskSettings s;
    s.MailMode = mmAlways;
    bool changed = false;
    // Unticking opens no dialog, resets the mode and marks the task as changed.
    MailBoxClicked(s, false, changed, {});
    EXPECT_EQ(s.MailMode, mmNone);
    EXPECT_TRUE(changed);
}

TEST(OptionInterlocks, ProgramBoxes)
{
    struct Row {
        const char *what;
        QString command;
        bool active;
        bool ok;
        bool dialogOpened;
        bool checkedAfter;
        QString hint;
    } rows[] = {
        {"command set", QStringLiteral("/bin/true"), true, false, false, true, QStringLiteral("/bin/true")},
        {"no command, ok", QString(), true, true, true, true, QStringLiteral("/opt/pre.sh")},
        {"no command, cancel", QString(), true, false, true, false, QString()},
        {"no command, not the active window", QString(), false, false, false, true, QString()},
    };
    for (const bool after : {false, true}) {
        for (const Row &row : rows) {
            TBackupTaskSettings s;
            // A reference into the settings, so the checks below see what the call has changed.
            // The loop runs the same table for the program before and the one after the backup.
            TExternalProg &prog = after ? s.BuPostCmd : s.BuPreCmd;
            prog.Command = row.command;
            bool opened = false;
            const bool checked = ProgramBoxClicked(
                s, after, true, row.active, [&](TExternalProg &APre, TExternalProg &APost, int &) {
                    opened = true;
                    TExternalProg &edited = after ? APost : APre;
                    edited.Command = QStringLiteral("/opt/pre.sh");
                    return row.ok;
                });
            EXPECT_EQ(opened, row.dialogOpened) << row.what;
            EXPECT_EQ(checked, row.checkedAfter) << row.what;
            EXPECT_EQ(ProgramActive(prog), row.checkedAfter) << row.what;
            EXPECT_EQ(ProgramHint(prog), row.hint) << row.what;
            // Unticking must clear bit 0x2000 of Wait. The hint is then empty even in the row
            // where a command had been set from the start.
            EXPECT_FALSE(ProgramBoxClicked(s, after, false, true, {}));
            EXPECT_EQ(prog.Wait & 0x2000, 0);
            EXPECT_TRUE(ProgramHint(prog).isEmpty());
        }
    }
}
