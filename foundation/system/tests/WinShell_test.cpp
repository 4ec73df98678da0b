/*
 * Checks folder lookup, shortcuts, trash, delete, copy and move, tray texts and program kinds
 * against real files, with Windows error codes as results. Most tests share a fixture that points
 * HOME and the XDG variables into a temporary folder, so settings are read from there and trashed
 * files can be found there. Installed tools serve as a second opinion where present, and tests
 * that need a second file system are skipped without one. The folder moves compare a listing of
 * the whole tree before and after, which exposes a lost or changed entry.
 */
#include "foundation/system/WinShell.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A scratch home with its own XDG folders; the environment is restored afterwards.
class ShellTest : public ::testing::Test {
protected:
    // The old values are saved before the first change, since TearDown can restore only what is in
    // m_saved. The three folder variables are unset so that values from the surrounding session
    // cannot reach the lookups.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A null array marks a variable that was not set; TearDown then unsets it instead of
        // giving it an empty value.
        for (const char *v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR",
                              "XDG_MUSIC_DIR"})
            m_saved.insert(v, qEnvironmentVariableIsSet(v) ? qgetenv(v) : QByteArray());
        m_home = m_dir.path() + "/home";
        QDir().mkpath(m_home);
        qputenv("HOME", m_home.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home + "/.config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home + "/.local/share").toLocal8Bit());
        for (const char *v : {"XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", "XDG_MUSIC_DIR"})
            qunsetenv(v);
    }
    // This runs even if SetUp failed. If the temporary folder was invalid, m_saved is still empty
    // and the environment stays as it is.
    void TearDown() override
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }
    // Has to match the XDG_DATA_HOME set in SetUp. Below Trash, files holds the items themselves
    // and info one .trashinfo record for each.
    QString trash(const QString &rel) const { return m_home + "/.local/share/Trash/" + rel; }
    QString path(const QString &rel) const { return m_dir.path() + '/' + rel; }

    QTemporaryDir m_dir;
    QString m_home;
    QMap<QByteArray, QByteArray> m_saved;
};

// The tool ends its answer with a line feed, which is trimmed so that the text compares equal to a
// plain path.
QString xdgUserDirTool(const char *key)
{
    return QString::fromLocal8Bit(kvtest::runTool("xdg-user-dir", {key}).out).trimmed();
}

// The lookups run before and after user-dirs.dirs is written, in one process. The desktop changes
// from Desktop to Schreibtisch, so a folder remembered from the first call would fail the test.
TEST_F(ShellTest, KnownFoldersAgreeWithXdgUserDir)
{
    const bool peer = kvtest::haveTool("xdg-user-dir");
    // Without user-dirs.dirs: the desktop falls back to ~/Desktop, the others to the home folder.
    EXPECT_EQ(GetDesktopFolder(), m_home + "/Desktop");
    EXPECT_EQ(GetMusicFolder(), m_home);
    if (peer) {
        EXPECT_EQ(GetDesktopFolder(), xdgUserDirTool("DESKTOP"));
        EXPECT_EQ(GetMusicFolder(), xdgUserDirTool("MUSIC"));
    }
    kvtest::writeFile(m_home + "/.config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n"
                      "XDG_PICTURES_DIR=\"/srv/pictures\"\n");
    // The rows cover $HOME at the start of a value, a blank in a name, an absolute path taken as
    // it stands, and a folder without an entry, which falls back to the home folder.
    const struct {
        const char *key;
        QString (*routine)();
        QString expected;
    } rows[] = {
        {"DESKTOP", GetDesktopFolder, m_home + "/Schreibtisch"},
        {"DOCUMENTS", GetUserDocumentsFolder, m_home + "/My Documents"},
        {"PICTURES", GetPicturesFolder, "/srv/pictures"},
        {"VIDEOS", GetVideosFolder, m_home},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(r.routine(), r.expected);
        if (peer) {
            EXPECT_EQ(r.routine(), xdgUserDirTool(r.key));
        }
    }
    // Number 5 selects the documents folder and follows user-dirs.dirs like the named routine. An
    // unknown number gives an empty string.
    EXPECT_EQ(GetSpecialFolder(5), m_home + "/My Documents");
    EXPECT_EQ(GetSpecialFolder(999), "");
    EXPECT_EQ(GetAppDataFolder(), m_home + "/.config");
    EXPECT_EQ(GetStartupFolder(), m_home + "/.config/autostart");
    EXPECT_EQ(GetFavoritesFolder(), "");

    QStringList libs;
    EXPECT_TRUE(GetLibraryFolders("documents", libs));
    EXPECT_EQ(libs, QStringList{m_home + "/My Documents"});
    EXPECT_FALSE(GetLibraryFolders("Podcasts", libs));

    // A relative XDG_CONFIG_HOME is invalid and ignored.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(GetAppDataFolder(), m_home + "/.config");
}

// Callers use a name ending in .lnk, while the file on disk ends in .desktop. Creating and reading
// both translate the name, and ShellLinkFileName tells the real one.
TEST_F(ShellTest, AutostartShortcutIsAValidDesktopFileThatReadsBack)
{
    const QString link = GetStartupFolder() + "/Kelvane Starter.lnk";
    // SetUp creates only the home folder, so the autostart folder has to be made by this call. The
    // arguments contain quotes and a blank to show that they survive the way into the file and
    // back.
    ASSERT_EQ(CreateShellLink(link, "/opt/Kelvane/KvStarter", "-auto \"-ini:/home/u/my tasks/\"", "/opt/Kelvane",
                              "Starts backups", true),
              0);
    const QString file = GetStartupFolder() + "/Kelvane Starter.desktop";
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(ShellLinkFileName(link), file);
    if (kvtest::haveTool("desktop-file-validate")) {
        const auto r = kvtest::runTool("desktop-file-validate", {file});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    }
    // The line feed in front ties the match to the start of a line, so a key such as GenericName
    // cannot satisfy it.
    EXPECT_TRUE(QString::fromUtf8(kvtest::readFile(file)).contains("\nName=Kelvane Starter\n"));

    QString target, args, work, desc;
    bool admin = false;
    ASSERT_EQ(ReadShellLinkEx(link, target, args, work, desc, admin), 0);
    EXPECT_EQ(target, "/opt/Kelvane/KvStarter");
    EXPECT_EQ(args, "-auto \"-ini:/home/u/my tasks/\"");
    EXPECT_EQ(work, "/opt/Kelvane");
    EXPECT_EQ(desc, "Starts backups");
    EXPECT_TRUE(admin);
}

// The two readers differ for a missing file: ReadShellLinkEx returns ERROR_FILE_NOT_FOUND, while
// ReadShellLink returns true. Callers of the latter have to look at the target to notice.
TEST_F(ShellTest, MissingShortcutReadsAsEmptySuccess)
{
    // Filled in beforehand, so the checks show that the outputs are really cleared and do not keep
    // old values.
    QString target = "t", args = "a", work = "w", desc = "d";
    bool admin = true;
    EXPECT_EQ(ReadShellLinkEx(path("none.lnk"), target, args, work, desc, admin), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(target.isEmpty() && args.isEmpty() && work.isEmpty() && desc.isEmpty());
    EXPECT_FALSE(admin);
    EXPECT_TRUE(ReadShellLink(path("none.lnk"), target, args, work, desc));
    // A shortcut without a target is refused.
    EXPECT_EQ(CreateShellLink(path("x.lnk"), "", "", "", "", false), ERROR_INVALID_PARAMETER);
}

TEST_F(ShellTest, RecycleMovesIntoTheTrashAndDeleteRemoves)
{
    kvtest::writeFile(path("run/old.log"), "log");
    kvtest::writeFile(path("run/dir/a.txt"), "a");
    kvtest::writeFile(path("run/one.txt"), "1");
    kvtest::writeFile(path("run/two.txt"), "2");
    kvtest::writeFile(path("run/gone.txt"), "g");
    kvtest::writeFile(path("run/gonedir/b.txt"), "b");

    // The second argument decides between trash and permanent removal: true moves the item into
    // the trash, false deletes it.
    ASSERT_EQ(DeleteFileByFileOperation(path("run/old.log"), true, true), 0);
    EXPECT_FALSE(QFileInfo::exists(path("run/old.log")));
    EXPECT_EQ(kvtest::readFile(trash("files/old.log")), "log");
    // The record holds the original path percent-encoded, with the slashes left as they are.
    EXPECT_TRUE(QString::fromUtf8(kvtest::readFile(trash("info/old.log.trashinfo")))
                    .contains("\nPath=" + QUrl::toPercentEncoding(path("run/old.log"), "/") + "\n"));

    // The final slash must not count as part of the name, or the last path component would be
    // empty; the item arrives in the trash as dir.
    ASSERT_EQ(DeleteDirByFileOperation(path("run/dir/"), true, false), 0);
    EXPECT_EQ(kvtest::readFile(trash("files/dir/a.txt")), "a");
    EXPECT_TRUE(QFileInfo::exists(trash("info/dir.trashinfo")));

    // Several items travel in one string, separated by a zero character.
    ASSERT_EQ(DeleteFilesByShFileOperation(path("run/one.txt") + QChar(0) + path("run/two.txt"), "", true, true), 0);
    EXPECT_TRUE(QFileInfo::exists(trash("files/one.txt")));
    EXPECT_TRUE(QFileInfo::exists(trash("files/two.txt")));

    ASSERT_EQ(DeleteFileByFileOperation(path("run/gone.txt"), false, true), 0);
    ASSERT_EQ(DeleteDirsByShFileOperation(path("run/gonedir/"), "", false, true), 0);
    EXPECT_FALSE(QFileInfo::exists(path("run/gone.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("run/gonedir")));
    // Absence from the old place would also fit a move into the trash, so the trash is checked as
    // well.
    EXPECT_FALSE(QFileInfo::exists(trash("files/gone.txt")));

    EXPECT_EQ(DeleteFileByFileOperation(path("run/missing.txt"), true, true), ERROR_FILE_NOT_FOUND);
    // The root folder is refused as a parameter, even though it exists.
    EXPECT_EQ(DeleteDirByFileOperation("/", false, true), ERROR_INVALID_PARAMETER);
}

TEST_F(ShellTest, CopyIsTheSuitesOwnAndLeavesNoTemporaryFile)
{
    const QByteArray data = kvtest::randomBytes(700 * 1024, 7);
    kvtest::writeFile(path("src/big.bin"), data);
    // The execute bit and the old time stamp are set on the source only, so finding them on the
    // copy proves that they were carried over.
    QFile::setPermissions(path("src/big.bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1600000000);
    {
        // setFileTime needs an open file, and the inner block closes it again before the copy
        // starts.
        QFile f(path("src/big.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    // An existing destination has to be replaced, not refused.
    kvtest::writeFile(path("dst/big.bin"), "old");
    ASSERT_EQ(CopyByFileOperation(path("src/big.bin"), path("dst/big.bin"), true), 0);
    EXPECT_EQ(kvtest::readFile(path("dst/big.bin")), data);
    EXPECT_EQ(QFileInfo(path("dst/big.bin")).lastModified(), stamp);
    EXPECT_TRUE(QFileInfo(path("dst/big.bin")).permissions() & QFile::ExeOwner);

    kvtest::writeFile(path("src/a.txt"), "A");
    kvtest::writeFile(path("src/b.txt"), "B");
    // Sources and destinations are paired by position: a.txt becomes a2.txt and b.txt becomes
    // b2.txt. The folder multi does not exist before the call.
    ASSERT_EQ(CopyByShFileOperation(path("src/a.txt") + QChar(0) + path("src/b.txt"),
                                    path("multi/a2.txt") + QChar(0) + path("multi/b2.txt"), "Copying", true),
              0);
    EXPECT_EQ(kvtest::readFile(path("multi/b2.txt")), "B");
    // A destination that ends in a slash is a folder, and the file keeps its own name in it.
    ASSERT_EQ(RunShFileOperation(path("src/a.txt"), path("into/"), "", FO_COPY, 0), 0);
    EXPECT_EQ(kvtest::readFile(path("into/a.txt")), "A");

    EXPECT_EQ(CopyByFileOperation(path("src/missing"), path("dst/big.bin"), true), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CopyByFileOperation(path("src"), path("dst/x"), true), ERROR_DIRECTORY);
    // The failed copy from a missing source must leave the earlier destination as it was.
    EXPECT_EQ(kvtest::readFile(path("dst/big.bin")), data);
    // Hidden entries are listed too, so a temporary file with a leading dot would be noticed.
    EXPECT_EQ(QDir(path("dst")).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});

    ASSERT_EQ(RunFileOperation(path("src/a.txt"), path("moved/a.txt"), FO_MOVE, 0), 0);
    EXPECT_FALSE(QFileInfo::exists(path("src/a.txt")));
    EXPECT_EQ(kvtest::readFile(path("moved/a.txt")), "A");
}

// The limits are those of the Windows notification structure, whose buffers of 128, 64 and 256
// characters each include a closing zero: 127, 63 and 255 remain. A text without a title shows no
// balloon.
TEST(WinShellTray, TextsAreCutAndABalloonNeedsATitle)
{
    const TTrayTexts t = PrepareTrayTexts(QString(200, 't'), QString(100, 'T'), QString(300, 'x'));
    EXPECT_EQ(t.Tip.size(), 127);
    EXPECT_EQ(t.Title.size(), 63);
    EXPECT_EQ(t.Text.size(), 255);
    EXPECT_TRUE(t.ShowBalloon);
    EXPECT_FALSE(PrepareTrayTexts("tip", "", "text").ShowBalloon);
}

// Builds just enough of an executable for its kind to be recognised: the MZ mark, the offset of
// the newer header at 0x3C, and the signature at that offset. Without a signature the image stays
// a plain DOS program.
QByteArray mzImage(const char *sig, quint16 subsystem)
{
    QByteArray b(0x200, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    // The offset is a little-endian number of four bytes; the other three are already zero from
    // the fill.
    b[0x3C] = char(0x80);
    if (sig)
        memcpy(b.data() + 0x80, sig, 4);
    // The subsystem field lies behind 4 signature bytes, 20 bytes of file header and 68 bytes of
    // optional header: 0x80 + 92 = 0xDC. Only the low byte is written, so values must stay below
    // 256.
    b[0x80 + 24 + 68] = char(subsystem & 0xFF);
    return b;
}

TEST(WinShellExe, KindsOfFiles)
{
    QTemporaryDir dir;
    const QString d = dir.path() + '/';
    kvtest::writeFile(d + "script.sh", "#!/bin/sh\necho hi\n");
    kvtest::writeFile(d + "notes.txt", "just text");
    kvtest::writeFile(d + "app.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=x\n");
    kvtest::writeFile(d + "con.exe", mzImage("PE\0\0", 3));
    kvtest::writeFile(d + "gui.exe", mzImage("PE\0\0", 2));
    kvtest::writeFile(d + "w16.exe", mzImage("NE\0\0", 0));
    kvtest::writeFile(d + "dos.com", mzImage(nullptr, 0));
    // canonicalFilePath gives an empty string if the file does not exist, and the library check
    // below is then left out.
    const QString zlib = QFileInfo("/lib/x86_64-linux-gnu/libz.so.1").canonicalFilePath();

    // Kinds as the rows show them: 0 no program, 1 desktop entry, 2 DOS, 3 NE image, 4 windowed, 5
    // console or script. A missing file and a folder also give 0 and not an error.
    const struct {
        QString file;
        int kind;
    } rows[] = {
        {"/bin/ls", 5},       {d + "script.sh", 5}, {d + "notes.txt", 0}, {d + "app.desktop", 1},
        {d + "con.exe", 5},   {d + "gui.exe", 4},   {d + "w16.exe", 3},   {d + "dos.com", 2},
        {d + "missing", 0},   {dir.path(), 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file.toStdString());
        EXPECT_EQ(GetExeType(r.file), r.kind);
    }
    EXPECT_TRUE(IsConsoleApp("/bin/sh"));
    if (!zlib.isEmpty()) {
        EXPECT_EQ(GetExeType(zlib), 0); // a library, not a program
    }

    // A program linked with a display library is a windowed one.
    if (kvtest::haveTool("cc") && QFileInfo::exists("/usr/lib/x86_64-linux-gnu/libX11.so")) {
        kvtest::writeFile(d + "w.c", "int main(void) { return 0; }\n");
        // The program uses nothing from libX11, so the linker could drop the library from its
        // list; --no-as-needed keeps it there for the detection to find.
        const auto r = kvtest::runTool("cc", {"-o", d + "xprog", d + "w.c", "-Wl,--no-as-needed", "-lX11"});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(GetExeType(d + "xprog"), 4);
        EXPECT_FALSE(IsConsoleApp(d + "xprog"));
    }
}

} // namespace

// The folder outside can be reached through three links: two inside the deleted tree and one given
// as the item itself. A delete that followed any of them would remove keep.txt.
TEST_F(ShellTest, PermanentDeleteRemovesLinksAsLinks)
{
    kvtest::writeFile(path("outside/keep.txt"), "k");
    kvtest::writeFile(path("run/tree/a.txt"), "a");
    ASSERT_TRUE(QFile::link(path("outside"), path("run/tree/dirlink")));
    ASSERT_TRUE(QFile::link(path("outside/keep.txt"), path("run/tree/filelink")));
    // Deleted below with a final slash. The system resolves such a name to the folder behind the
    // link, so the slash has to go before the link itself can be removed.
    ASSERT_TRUE(QFile::link(path("outside"), path("run/toplink")));

    ASSERT_EQ(DeleteDirByFileOperation(path("run/tree/"), false, true), 0);
    EXPECT_FALSE(QFileInfo::exists(path("run/tree")));
    // A link given as the item is removed, never what it points to.
    ASSERT_EQ(DeleteDirByFileOperation(path("run/toplink/"), false, true), 0);
    // exists follows links and would also be false for a link left behind without its target, so
    // the link itself is tested.
    EXPECT_FALSE(QFileInfo(path("run/toplink")).isSymLink());
    EXPECT_EQ(kvtest::readFile(path("outside/keep.txt")), "k");
    EXPECT_EQ(QDir(path("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
    EXPECT_EQ(DeleteDirByFileOperation(path("run/missing/"), false, true), ERROR_FILE_NOT_FOUND);
}

TEST_F(ShellTest, MoveToAnotherFileSystemCopiesThenRemoves)
{
    // On Linux /dev/shm is a file system in memory, normally apart from the one with the temporary
    // folder.
    QTemporaryDir other(QStringLiteral("/dev/shm/kv-move-XXXXXX"));
    // A rename works only within one file system. The device numbers are compared because the
    // usual temporary folder may lie on the same one, and the test would then not reach the copy.
    struct stat a {}, b {};
    if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(m_dir.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        KV_SKIP_WITHOUT_PEER("no second file system");
    kvtest::writeFile(path("src/m.bin"), "moved bytes");
    QFile::setPermissions(path("src/m.bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The folder sub does not exist yet and has to be created by the move.
    const QString dest = other.path() + QStringLiteral("/sub/m.bin");
    ASSERT_EQ(RunFileOperation(path("src/m.bin"), dest, FO_MOVE, 0), 0);
    EXPECT_FALSE(QFileInfo::exists(path("src/m.bin")));
    EXPECT_EQ(kvtest::readFile(dest), "moved bytes");
    EXPECT_TRUE(QFileInfo(dest).permissions() & QFile::ExeOwner);
    EXPECT_EQ(QDir(other.path() + "/sub").entryList(QDir::Files | QDir::Hidden), QStringList{"m.bin"});
}

// Every entry below root as "relative name=content" ("->target" for links, "/" for folders).
static QStringList treeListing(const QString &root)
{
    QStringList out;
    // Links to folders are listed but not entered, as the iterator is not told to follow them.
    // QDir::System adds links whose target is missing.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        // The extra 1 removes the slash after root, so root must be passed without a final slash.
        const QString rel = fi.filePath().mid(root.size() + 1);
        // Links are tested first because isDir follows them. Only the last part of the target is
        // kept: symLinkTarget gives an absolute path, which would differ between source and
        // destination.
        if (fi.isSymLink())
            out << rel + "->" + fi.symLinkTarget().section('/', -1);
        else if (fi.isDir())
            out << rel + "/";
        else
            out << rel + "=" + QString::fromUtf8(kvtest::readFile(fi.filePath()));
    }
    // The iterator promises no order, and two listings are compared as lists.
    out.sort();
    return out;
}

TEST_F(ShellTest, FolderMovesToAnotherFileSystemWholeOrNotAtAll)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/kv-move-XXXXXX"));
    struct stat a {}, b {};
    if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(m_dir.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        KV_SKIP_WITHOUT_PEER("no second file system");
    kvtest::writeFile(path("src/dir/x.txt"), "x");
    kvtest::writeFile(path("src/dir/deep/er/y.bin"), kvtest::randomBytes(300000));
    QDir().mkpath(path("src/dir/empty"));
    // The target is relative and does not exist in deep, where the link lies, so the move must
    // copy the link itself; following it would find nothing.
    ASSERT_TRUE(QFile::link("x.txt", path("src/dir/deep/rel-link")));
    QFile::setPermissions(path("src/dir/deep"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList before = treeListing(path("src/dir"));

    // A destination already taken: refused, the source whole, no part of the copy left.
    kvtest::writeFile(other.path() + "/taken/keep", "k");
    EXPECT_EQ(MoveByFileOperation(path("src/dir"), other.path() + "/taken", true), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(treeListing(path("src/dir")), before);
    EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"taken"});
    // The source's parent is checked too, so a folder renamed or left beside the source would
    // show.
    EXPECT_EQ(QDir(path("src")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"dir"});

    ASSERT_EQ(MoveByFileOperation(path("src/dir"), other.path() + "/moved", true), 0);
    EXPECT_EQ(treeListing(other.path() + "/moved"), before);
    EXPECT_TRUE(QFileInfo(other.path() + "/moved/deep/rel-link").isSymLink());
    // Qt resolves a relative target against the link's own folder, so this path shows that the
    // link still holds plain x.txt and does not point back to the source.
    EXPECT_EQ(QFileInfo(other.path() + "/moved/deep/rel-link").symLinkTarget(), other.path() + "/moved/deep/x.txt");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(other.path() + "/moved/deep").constData(), &st), 0);
    // The mask removes the file type and keeps the permission bits; the 0700 set on the source
    // folder must arrive unchanged.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(path("src/dir")));
    EXPECT_EQ(QDir(path("src")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"moved", "taken"}));
}

TEST_F(ShellTest, FolderMoveWhoseCopyFailsPartWayLosesNothing)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/kv-move-XXXXXX"));
    struct stat a {}, b {};
    if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(m_dir.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        KV_SKIP_WITHOUT_PEER("no second file system");
    // Each file is smaller than one copy buffer: its contents take one write.
    for (int i = 0; i < 15; ++i)
        kvtest::writeFile(path(QStringLiteral("src/dir/sub%1/f%2.txt").arg(i % 3).arg(i)), kvtest::randomBytes(900, i));
    const QStringList before = treeListing(path("src/dir"));

    FaultInjectingFileIo io;
    // With one write for each file, nine files are complete when the tenth write fails, and five
    // are never begun.
    io.failOn(FaultInjectingFileIo::Op::Write, 10, ERROR_DISK_FULL);
    EXPECT_EQ(MoveByFileOperation(path("src/dir"), other.path() + "/moved", true, io), ERROR_DISK_FULL);
    // Exactly ten calls also means that the failed write was not tried again.
    EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Write), 10) << "the copy stops at its 10th file";
    EXPECT_EQ(treeListing(path("src/dir")), before);
    // The nine finished files and their folders have to be gone as well, not only the one that
    // failed.
    EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    EXPECT_EQ(QDir(path("src")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"dir"});
}

TEST_F(ShellTest, UserProfileFolderIsHome)
{
    // The fixture's folder is known only through HOME, so the variable decides here and not the
    // account's entry in the user database.
    EXPECT_EQ(GetUserProfileFolder(), m_home);
}
