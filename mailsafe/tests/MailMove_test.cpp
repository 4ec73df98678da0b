// The states a kill can leave a move of mail data in, each set up as the move leaves it, and what
// the next start makes of them: finished when the copy is complete, rolled back otherwise, and
// left alone (reported) where neither is safe.
#include "mailsafe/MailMove.h"
#include "mailsafe/tests/MailFixture.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "platform/FolderLock.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Must equal the install id that the fixture writes, because the last check below looks for the
// literal section header [InstallFDC34C9F024745EB] in profiles.ini.
const QString MoveInstall = QStringLiteral("FDC34C9F024745EB");

// None stages no copy at all. Partial puts a single file under the temporary name, and Renamed
// puts a full copy at the destination with nothing left under the temporary name.
enum class CopyState { None, Partial, Renamed };

struct MoveStateRow {
    const char *name;
    CopyState copy;
    bool copiedMark;       // the journal says the copy has its final name
    bool pointedAlready;   // profiles.ini already names the new folder
    bool sourceGone;       // the old folder is (partly) deleted
    TMoveOutcome expected;
};

// The "/." makes cp copy the contents, hidden entries included, into ATo instead of creating a
// subfolder there. A failing ASSERT returns from this helper only: the failure is recorded, but
// the caller runs on.
void copyTreeForTest(const QString &AFrom, const QString &ATo)
{
    ASSERT_TRUE(QDir().mkpath(ATo));
    ASSERT_EQ(kvtest::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), AFrom + QStringLiteral("/."), ATo}).exitCode, 0);
}

} // namespace

TEST(MailMove, StatesAKillLeavesAreFinishedOrRolledBack)
{
    // The place of the copy decides, not the mark: the third row has Copied=false and still
    // expects Finished, because the full copy already stands at the destination.
    const MoveStateRow rows[] = {
        {"journal only", CopyState::None, false, false, false, TMoveOutcome::RolledBack},
        {"copy incomplete", CopyState::Partial, false, false, false, TMoveOutcome::RolledBack},
        {"copy renamed, journal not yet marked", CopyState::Renamed, false, false, false, TMoveOutcome::Finished},
        {"copy marked, profile files not yet", CopyState::Renamed, true, false, false, TMoveOutcome::Finished},
        {"profiles.ini pointed, old folder half deleted", CopyState::Renamed, true, true, true, TMoveOutcome::Finished},
        {"old folder gone before the copy was complete", CopyState::Partial, false, false, true, TMoveOutcome::Failed},
    };
    for (const MoveStateRow &row : rows) {
        SCOPED_TRACE(row.name);
        kvmail::MailHome home;
        home.create();
        const QString app = home.app();
        const QString source = home.profile();
        // A folder outside the mail client's folder, named with a letter outside ASCII: the files
        // keep UTF-8.
        const QString dest = home.home.path() + QStringLiteral("/Mäil");
        // Taken before any state is staged, since some rows delete parts of the source. It is the
        // reference for the diff after recovery.
        QTemporaryDir before;
        copyTreeForTest(source, before.path());

        // Copy lies beside Dest in the same parent folder, so giving it the final name is a plain
        // rename. OldPath is the text as profiles.ini stores it, relative to the client's folder,
        // and a rollback has to leave exactly that text.
        TMailMove move{QStringLiteral("default-release"), source, dest, JoinPath(home.home.path(), QStringLiteral(".Mäil.kvtmp-abc123")),
                       QStringLiteral("Profiles/abc.default-release")};
        TMemIniFile journal(app + MoveJournalName);
        const QString j = QStringLiteral("Move");
        journal.WriteString(j, QStringLiteral("Profile"), move.Profile);
        journal.WriteString(j, QStringLiteral("Source"), move.Source);
        journal.WriteString(j, QStringLiteral("Dest"), move.Dest);
        journal.WriteString(j, QStringLiteral("Copy"), move.Copy);
        journal.WriteString(j, QStringLiteral("OldPath"), move.OldPath);
        journal.WriteBool(j, QStringLiteral("Copied"), row.copiedMark);
        // The values reach the disk only here, and recovery reads the journal from there.
        ASSERT_FALSE(journal.UpdateFile().failed());
        if (row.copy == CopyState::Partial)
            kvtest::writeFile(move.Copy + QStringLiteral("/prefs.js"), "user_pref(\"mail.x\", 1);\n");
        if (row.copy == CopyState::Renamed)
            copyTreeForTest(source, dest);
        // Only the profile's own entry is switched, with IsRelative and Path as a pair. The
        // install entries still name the old folder, so recovery has to update them even though
        // Path is already right.
        if (row.pointedAlready) {
            QByteArray ini = kvtest::readFile(app + QStringLiteral("profiles.ini"));
            ini.replace("IsRelative=1\nPath=Profiles/abc.default-release", ("IsRelative=0\nPath=" + dest).toUtf8());
            kvtest::writeFile(app + QStringLiteral("profiles.ini"), ini);
        }
        // With a renamed copy only Mail goes, which leaves an old folder that is half deleted.
        // With a partial copy the next step removes the rest too, so no complete profile exists
        // anywhere.
        if (row.sourceGone) {
            ASSERT_TRUE(QDir(source + QStringLiteral("/Mail")).removeRecursively());
        }
        if (row.sourceGone && row.copy != CopyState::Renamed) {
            ASSERT_TRUE(QDir(source).removeRecursively());
        }

        // Read after the staging, so the list starts from the same profiles.ini that the next
        // start would find.
        TProfileList list;
        list.ReadUserProfiles(app);
        TMailMove found;
        EXPECT_EQ(RecoverProfileMove(list, app, &found), row.expected);
        // Holds for the Failed row too: the caller learns which move was found whatever the
        // outcome. It also shows that the non-ASCII letter survives the journal.
        EXPECT_EQ(found.Dest, dest);
        // The list is not read again after recovery, so this checks that recovery updated it in
        // memory as well as the files.
        const QString stored = list.GetPathName(QStringLiteral("default-release"));
        if (row.expected == TMoveOutcome::Failed) {
            // Nothing is guessed: the journal and the copy stay for whoever repairs it.
            EXPECT_TRUE(QFileInfo::exists(app + MoveJournalName));
            EXPECT_TRUE(QFileInfo::exists(move.Copy));
            continue;
        }
        const bool finished = row.expected == TMoveOutcome::Finished;
        const QString folder = finished ? dest : source;
        const kvtest::ToolResult diff = kvtest::runTool(QStringLiteral("diff"), {QStringLiteral("-r"), before.path(), folder});
        EXPECT_EQ(diff.exitCode, 0) << diff.out.constData();
        // A finished move must remove what is left of the old folder, and a rollback must leave
        // nothing at the destination.
        EXPECT_EQ(QFileInfo::exists(finished ? source : dest), false);
        EXPECT_FALSE(QFileInfo::exists(move.Copy));
        EXPECT_FALSE(QFileInfo::exists(app + MoveJournalName));
        const QString path = finished ? dest : QStringLiteral("Profiles/abc.default-release");
        // An absolute path comes back unchanged, while one relative to the client's folder comes
        // back with the <Thunderbird> prefix.
        EXPECT_EQ(stored, finished ? dest : QStringLiteral("<Thunderbird>/Profiles/abc.default-release"));
        // The closing line break makes these checks compare the whole value, so a longer path with
        // the same beginning would not pass.
        EXPECT_TRUE(kvtest::readFile(app + QStringLiteral("installs.ini")).contains(("Default=" + path + "\n").toUtf8()));
        EXPECT_TRUE(kvtest::readFile(app + QStringLiteral("profiles.ini")).contains(("\nPath=" + path + "\n").toUtf8()));
        EXPECT_TRUE(kvtest::readFile(app + QStringLiteral("profiles.ini")).contains(("[Install" + MoveInstall + "]\nDefault=" + path + "\n").toUtf8()));
    }
}

// A move into a folder that holds entries, or into the profile's own folder, changes nothing.
TEST(MailMove, RefusedTargetsChangeNothing)
{
    kvmail::MailHome home;
    home.create();
    const QString app = home.app();
    kvtest::writeFile(home.home.path() + QStringLiteral("/full/x.txt"), "x");
    const QByteArray profilesIni = kvtest::readFile(app + QStringLiteral("profiles.ini"));
    struct Row { QString dest; int code; };
    // The first target is refused for its contents, the second for its place: /sub does not exist
    // yet, but it would lie inside the folder being copied.
    const Row rows[] = {{home.home.path() + QStringLiteral("/full"), ERROR_DIR_NOT_EMPTY},
                        {home.profile() + QStringLiteral("/sub"), ERROR_BAD_PATHNAME}};
    // Both rows share one home, which works only because a refusal must leave it untouched.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.dest.toStdString());
        TProfileList list;
        list.ReadUserProfiles(app);
        EXPECT_EQ(MoveProfileFolder(list, app, QStringLiteral("default-release"), row.dest, nullptr), row.code);
        EXPECT_EQ(kvtest::readFile(app + QStringLiteral("profiles.ini")), profilesIni);
        EXPECT_FALSE(QFileInfo::exists(app + MoveJournalName));
        EXPECT_TRUE(QFileInfo::exists(home.profile() + QStringLiteral("/prefs.js")));
    }
}

// While a living process moves (it holds the move's lock), a start leaves the journal and both
// folders alone, and a second move is refused.
TEST(MailMove, AMoveThatRunsIsLeftAlone)
{
    kvmail::MailHome home;
    home.create();
    const QString app = home.app();
    TMemIniFile journal(app + MoveJournalName);
    journal.WriteString(QStringLiteral("Move"), QStringLiteral("Source"), home.profile());
    journal.WriteString(QStringLiteral("Move"), QStringLiteral("Dest"), home.home.path() + QStringLiteral("/Mail"));
    ASSERT_FALSE(journal.UpdateFile().failed());
    kvtest::writeFile(home.home.path() + QStringLiteral("/.Mail.kvtmp-abc123/prefs.js"), "copy in progress");
    // Held by this same process, so the test relies on the lock refusing a second holder even
    // within one process.
    sys::FolderLock running;
    ASSERT_EQ(running.tryLock(app), sys::FolderLock::Result::Locked);

    TProfileList list;
    list.ReadUserProfiles(app);
    EXPECT_EQ(RecoverProfileMove(list, app, nullptr), TMoveOutcome::None);
    EXPECT_TRUE(QFileInfo::exists(app + MoveJournalName));
    // The refusal has to come before the destination is created, as the next check shows.
    EXPECT_EQ(MoveProfileFolder(list, app, QStringLiteral("default-release"), home.home.path() + QStringLiteral("/Other"), nullptr),
              ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(QFileInfo::exists(home.home.path() + QStringLiteral("/Other")));

    running.release();
    // Same list and journal as before, with only the lock released: the lock alone made the first
    // call return None. The source is intact and the destination absent, so the move is rolled
    // back.
    EXPECT_EQ(RecoverProfileMove(list, app, nullptr), TMoveOutcome::RolledBack);
    EXPECT_FALSE(QFileInfo::exists(app + MoveJournalName));
}
