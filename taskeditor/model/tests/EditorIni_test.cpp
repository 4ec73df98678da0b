/*
 * Checks how the editor's window layout and file lists pass between TEditorIniState and an ini
 * file. Two tests cover the plain calculations for per mille texts and panel sizes. The other two
 * write a UTF-16 file, load it through TMemIniFile and compare the state. The round trip also
 * saves the state, and UpdateFile has to run before Python parses the file, so that the stored
 * keys are judged by a second reader.
 */
#include "taskeditor/model/EditorIni.h"

#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace kv;

namespace {

void writeUtf16(const QString &path, const QString &text)
{
    // The two bytes are the little-endian byte order mark. The code units follow as they lie in
    // memory, two bytes each, so the mark fits them on a little-endian machine.
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    kvtest::writeFile(path, bytes);
}

} // namespace

TEST(EditorIni, PerMilleValues)
{
    const QChar pm(0x2030);
    struct Row {
        QString text;
        int value;
    };
    // The sign is required: a bare 412 reads as 0. Blanks around the number and text after the
    // sign do no harm.
    const Row rows[] = {
        {QStringLiteral("412") + pm, 412},
        {QStringLiteral(" 412 ") + pm + QStringLiteral("x"), 412},
        {QStringLiteral("412"), 0},
        {QStringLiteral("ab") + pm, 0},
        {QString(), 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ParsePerMille(row.text), row.value) << row.text.toStdString();
    EXPECT_EQ(PerMilleText(412), QStringLiteral("412") + pm);
}

TEST(EditorIni, PanelProportionsFallBackToTheDesign)
{
    struct Row {
        int cWidth, sHeight;
        int right, selections;
    };
    // Client width 1000, page height 400, design proportions 300 and 500 per mille.
    const Row rows[] = {
        {400, 600, 400, 240},
        {100, 600, 300, 240},  // narrower than a fifth of the rest
        {170, 250, 170, 100},  // a fifth exactly; a quarter exactly
        {160, 240, 300, 200},  // just below
        {440, 750, 440, 300},  // four fifths of the rest at most; three quarters exactly
        {460, 760, 300, 200},
        {0, 0, 300, 200},
    };
    // Width and height are judged apart. With 100/600 the width falls back to 300 per mille of
    // 1000, which is 300, while the height keeps 600 per mille of 400, which is 240. With 160/240
    // both fall back, the height to 500 per mille of 400, which is 200.
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.cWidth) + "/" + std::to_string(row.sHeight));
        const TPanelSizes sizes = ApplyPanelProportions(row.cWidth, row.sHeight, 300, 500, 1000, 400);
        EXPECT_EQ(sizes.RightWidth, row.right);
        EXPECT_EQ(sizes.SelectionsHeight, row.selections);
    }
}

TEST(EditorIni, RoundTripAsPythonReadsIt)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("Kelvex.ini"));
    const QString gone = tmp.filePath(QStringLiteral("gone"));
    QString text = QStringLiteral("[Backup]\r\nLastDir=/kept/before\r\nFilterCount=250\r\n"
                                  "[MainWindow]\r\nDualMonPos=-1200\r\nWidth=700\r\nHeight=600\r\n"
                                  "AutoWidth=412\u2030\r\nSelectionsHeight=x\u2030\r\n");
    // Sections 0 to 100 make one more than the load may take, so the list ends at 100 because of
    // the limit and not because the sections run out. Each section holds both Include and Exclude,
    // which lets the end of the test see one of them dropped.
    for (int i = 0; i < 101; ++i)
        text += QStringLiteral("[Filter%1]\r\nName=List %1\r\nMode=%2\r\nInclude=jpg,png\r\nExclude=tmp\r\n")
                    .arg(i)
                    .arg(i % 2);
    writeUtf16(file, text);

    TEditorIniState state;
    {
        TMemIniFile ini(file);
        LoadEditorIni(ini, state);
    }
    EXPECT_EQ(state.Form.xmult, -1200);      // the older key stands in
    EXPECT_EQ(state.Form.w, 876);            // 700 is 80 % of the design width
    EXPECT_EQ(state.Form.CWidth, 412);
    // The stored value has the sign but no digits, so it reads as 0, which ApplyPanelProportions
    // answers with the design height.
    EXPECT_EQ(state.Form.SHeight, 0);
    EXPECT_EQ(state.Filters.size(), 100u);   // FilterCount 250 reads 0..99
    state.LastDir = gone;                    // a folder that is not there any more

    // The save works on a second ini object over the same file, so the old keys are there to be
    // kept, replaced or removed.
    TMemIniFile ini(file);
    SaveEditorIni(ini, state);
    ASSERT_FALSE(ini.UpdateFile().failed());
    const QJsonObject sections = QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
    const QJsonObject backup = sections[QStringLiteral("Backup")].toObject();
    const QJsonObject window = sections[QStringLiteral("MainWindow")].toObject();
    // The state names a folder that does not exist, so the save leaves the older entry alone.
    EXPECT_EQ(backup[QStringLiteral("LastDir")].toString(), QStringLiteral("/kept/before"));
    EXPECT_EQ(backup[QStringLiteral("FilterCount")].toString(), QStringLiteral("100"));
    EXPECT_EQ(window[QStringLiteral("AutoWidth")].toString(), QStringLiteral("412\u2030"));
    EXPECT_EQ(window[QStringLiteral("MultLeft")].toString(), QStringLiteral("-1200"));
    // The position has moved to MultLeft, and the older key must not stay beside it.
    EXPECT_FALSE(window.contains(QStringLiteral("DualMonPos")));
    EXPECT_TRUE(sections.contains(QStringLiteral("Filter99")));
    // "All except" lists keep Exclude only, "only these" Include only.
    EXPECT_EQ(sections[QStringLiteral("Filter1")].toObject().keys(), (QStringList{"Exclude", "Mode", "Name"}));
    EXPECT_EQ(sections[QStringLiteral("Filter0")].toObject().keys(), (QStringList{"Include", "Mode", "Name"}));
}

TEST(EditorIni, StoredWidthsAndBadNumbers)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    struct Row {
        const char *width;
        int expected;
    };
    // Design width 876: 80 % is raised to it, 95 % stays, letters give the value held before.
    const Row rows[] = {{"700", 876}, {"832", 832}, {"abc", 876}, {"1200", 1200}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.width);
        const QString file = tmp.filePath(QStringLiteral("w.ini"));
        writeUtf16(file, QStringLiteral("[MainWindow]\r\nWidth=%1\r\nMultLeft=5\r\nDualMonPos=9\r\n").arg(row.width));
        // A new state for each row matters for "abc": a shared one would still hold 832 from the
        // row before.
        TEditorIniState state;
        TMemIniFile ini(file);
        LoadEditorIni(ini, state);
        EXPECT_EQ(state.Form.w, row.expected);
        EXPECT_EQ(state.Form.xmult, 5);  // the newer key wins
        // This holds for the unreadable width too.
        EXPECT_FALSE(state.Form.UseDefault);
    }
}
