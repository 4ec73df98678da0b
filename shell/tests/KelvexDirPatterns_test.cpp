// The real kelvex program in a private home: the folder patterns of a task (DirMask) decide
// which folders a forced quiet run backs up, exactly as python's fnmatch over "find -type d"
// selects them, in both folder modes and for the synchronisation; a pattern that does not
// compile is a warning of the run.
#include "shell/tests/KelvexTestSupport.h"

#include "backup/task/ExtensionList.h"

#include <QFileInfo>

namespace {

// Root, mode ("tagged" or "excluded") and the patterns: the folders below Root whose files a
// run takes, relative to Root ("." for Root's own files, which "Tagged only" leaves out). A folder is matched by its name, or
// by its full path ending in "/" when the pattern holds "/"; "|" separates masks, "##" stands
// for a mask beginning with "#"; case is ignored.
const char *const selectedFolders = R"PY(
import fnmatch, os, subprocess, sys
root, mode, patterns = sys.argv[1], sys.argv[2], sys.argv[3:]
def masks(p):
    return [m for m in (p[1:] if p.startswith('##') else p).split('|') if m]
def matches(full, name):
    return any(fnmatch.fnmatchcase((full + '/' if '/' in p else name).lower(), m.lower())
               for p in patterns for m in masks(p))
found = subprocess.run(['find', root, '-mindepth', '1', '-type', 'd'], capture_output=True, text=True, check=True)
taken = [] if mode == 'tagged' else ['.']
for d in found.stdout.splitlines():
    parts = os.path.relpath(d, root).split('/')
    hit = any(matches(os.path.join(root, *parts[:i + 1]), parts[i]) for i in range(len(parts)))
    if hit == (mode == 'tagged'):
        taken.append('/'.join(parts))
print('\n'.join(sorted(taken)))
)PY";

struct PatternRun {
    const char *what;
    QStringList patterns;
    bool taggedOnly;
};

class KelvexDirPatternsTest : public kvtest::KelvexHome
{
protected:
    void SetUp() override
    {
        KelvexHome::SetUp();
        // One file in every folder, so a folder is backed up exactly when its file is copied.
        for (const char *dir : {".", "cache1", "cache1/inner", "Cache2", "docs", "docs/old", "docs/old/older",
                                "docs/new", "docs/new/cache3", "mail", "mail/log1", "mail/logs", "mail/logs/x",
                                ".hidden", ".hidden/cache4", "#tag", "tag", "Docs2", "Docs2/sub", "mail/Docs"})
            kvtest::writeFile(source() + "/" + QLatin1String(dir) + "/file.txt", QByteArray(dir) + "\n");
    }

    QString source() const { return path("src"); }

    QStringList forcedRun(const QString &task) const
    {
        return iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task};
    }

    QString lastLog() const
    {
        const QStringList logs = QDir(path("logs")).entryList({"*.log"}, QDir::Files, QDir::Time);
        return logs.isEmpty() ? QString() : text(path("logs/" + logs.front()));
    }

    QString patternTask(const QString &name, const PatternRun &c, int syncMode = 0)
    {
        return backupTask(name, {source()}, path("dest"), [&](kv::BackupTask &t) {
            t.SourceDirs.front()->DirMask = c.patterns;
            t.SourceDirs.front()->IncludeDirs = c.taggedOnly;
            t.Settings.SyncMode = syncMode;
        });
    }

    // The folders the python script selects, joined by ", ".
    std::string expectedFolders(const PatternRun &c) const
    {
        const kvtest::ToolResult r =
            kvtest::runTool("/usr/bin/python3", QStringList{"-c", selectedFolders, source(),
                                                            c.taggedOnly ? "tagged" : "excluded"}
                                                    + c.patterns);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts).join(", ").toStdString();
    }

    // The folders below Dest that hold a copied file, relative to Dest, in order, joined by ", ".
    static std::string copiedFolders(const QString &dest)
    {
        QStringList folders;
        for (const QString &file : files(dest)) {
            const QString folder = QFileInfo(file).path();
            if (!folders.contains(folder))
                folders << folder;
        }
        folders.sort();
        return folders.join(", ").toStdString();
    }
};

const std::vector<PatternRun> patternRuns = {
    {"excluding *cache*", {"*cache*"}, false},
    {"excluding a mask list and a mask", {"old|new", "log?"}, false},
    {"tagging by name and by path", {"*cache*", "*/docs/old/"}, true},
    {"tagging a name beginning with \"#\"", {"##tag", "log*"}, true},
    {"tagging Docs*", {"Docs*"}, true},
};

TEST_F(KelvexDirPatternsTest, ARunBacksUpTheFoldersFnmatchSelects)
{
    for (const PatternRun &c : patternRuns) {
        SCOPED_TRACE(c.what);
        QDir(path("dest")).removeRecursively();
        const QString task = patternTask("patterns.buj", c);
        const Run result = run(forcedRun(task));
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
        const std::string expected = expectedFolders(c);
        EXPECT_NE(expected.find(", "), std::string::npos) << expected; // more than one folder
        EXPECT_EQ(copiedFolders(path("dest")), expected) << qPrintable(lastLog());
    }
    // The run of the first task: the cache folders stay behind.
    EXPECT_FALSE(QFileInfo::exists(path("dest/cache1"))) << qPrintable(lastLog());
}

// Tagged only, with every folder tagged by a pattern: without the patterns the run would copy
// the source folder's own file only.
TEST_F(KelvexDirPatternsTest, ATaggedOnlyTaskCopiesTheFoldersItsPatternsTag)
{
    const PatternRun c{"tagged by pattern", {"docs", "mail"}, true};
    const Run result = run(forcedRun(patternTask("tagged.buj", c)));
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
    EXPECT_TRUE(QFileInfo::exists(path("dest/docs/new/cache3/file.txt"))) << qPrintable(lastLog());
    EXPECT_TRUE(QFileInfo::exists(path("dest/mail/logs/x/file.txt")));
    EXPECT_EQ(copiedFolders(path("dest")), expectedFolders(c));
}

// The synchronisation that removes excluded folders at the destination sees the folders the
// patterns exclude.
TEST_F(KelvexDirPatternsTest, TheSynchronisationRemovesTheFoldersThePatternsExclude)
{
    const PatternRun all{"no patterns", {}, false};
    ASSERT_EQ(run(forcedRun(patternTask("all.buj", all))).exitCode, 0) << qPrintable(lastLog());
    ASSERT_TRUE(QFileInfo::exists(path("dest/docs/new/cache3/file.txt")));

    const PatternRun c{"excluding *cache*", {"*cache*"}, false};
    const Run result = run(forcedRun(patternTask("sync.buj", c, 3)));
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
    EXPECT_EQ(copiedFolders(path("dest")), expectedFolders(c)) << qPrintable(lastLog());
}

// A pattern that does not compile tags nothing: the run names it in a warning line and counts
// it, and the other patterns still apply.
TEST_F(KelvexDirPatternsTest, APatternThatDoesNotCompileIsAWarningOfTheRun)
{
    const PatternRun c{"a broken regular expression", {"#(unclosed", "*cache*"}, false};
    const Run result = run(forcedRun(patternTask("broken.buj", c)));
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
    const QString log = lastLog();
    EXPECT_TRUE(log.contains("*** The folder pattern \"#(unclosed\" of source folder \"" + source()
                             + "/\" was not applied: Illegal regular expression! missing closing parenthesis"))
        << qPrintable(log);
    EXPECT_TRUE(log.contains("Status: 1 warning during backup")) << qPrintable(log);
    EXPECT_FALSE(QFileInfo::exists(path("dest/cache1")));
    EXPECT_TRUE(QFileInfo::exists(path("dest/docs/old/file.txt")));
}

} // namespace
