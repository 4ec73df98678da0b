/*
 * Checks which backup path, zip base and source base are proposed for a verify run under each of
 * the eight methods, using one set of inputs and a made-up drive lookup.
 */
#include "taskeditor/model/VerifyPresets.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A bare prefix test, enough for the paths used here.
QString drives(const QString &path)
{
    return path.startsWith(QLatin1String("/mnt/a")) ? QStringLiteral("/mnt/a/") : QStringLiteral("/");
}

} // namespace

TEST(VerifyPresets, PerMethod)
{
    TVerifyInputs in;
    in.Dest = QStringLiteral("/backup");
    in.FirstSource = QStringLiteral("/mnt/a/data/work/");
    in.ZipName = QStringLiteral("all-2026.zip");
    in.RootZipTail = QStringLiteral("-2026");
    in.DriveFolder = QStringLiteral("STICK");
    in.DefaultDir = QStringLiteral("/home/u");
    // Method 2 takes the source without its trailing slash, 3 its parent. Method 5 builds "work" +
    // "-2026" + ".zip"; 6 and 7 repeat the path below the drive root.
    struct Row {
        int method;
        TEditorVerifyPreset preset;
    } rows[] = {
        {0, {"/backup", "", ""}},
        {1, {"/backup", "", "/mnt/a/"}},
        {2, {"/backup", "", "/mnt/a/data/work"}},
        {3, {"/backup", "", "/mnt/a/data"}},
        {4, {"/backup/all-2026.zip", "", "/mnt/a/"}},
        {5, {"/backup/work-2026.zip", "", "/mnt/a/data/work"}},
        {6, {"/backup/STICK/data/work/all-2026.zip", "/backup", ""}},
        {7, {"/backup/data/work/all-2026.zip", "/backup", "/mnt/a/"}},
    };
    for (const Row &r : rows) {
        in.Method = r.method;
        const TEditorVerifyPreset p = VerifyPresetFor(in, drives);
        EXPECT_EQ(p.Backup, r.preset.Backup) << r.method;
        EXPECT_EQ(p.ZipBase, r.preset.ZipBase) << r.method;
        EXPECT_EQ(p.SourceBase, r.preset.SourceBase) << r.method;
    }
    // Without a source every method falls back to DefaultDir, even 0 and 6, which gave an empty
    // base above.
    in.FirstSource.clear();
    for (int method = 0; method < 8; ++method) {
        in.Method = method;
        EXPECT_EQ(VerifyPresetFor(in, drives).SourceBase, QStringLiteral("/home/u")) << method;
    }
}
