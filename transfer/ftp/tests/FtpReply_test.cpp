/*
 * Checks the reading of FTP server replies: assembling lines into one reply, taking paths and data
 * addresses out of its text, and deciding whether a code can answer a given command. Only the
 * assembler carries state from line to line; the other routines are tested as direct calls on text
 * or codes.
 */
#include "transfer/ftp/FtpReply.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Feeds the lines one by one and demands that the reply completes exactly at the last. Completing
// earlier is reported but still returns the reply, so the caller's checks run as well; never
// completing fails and returns an empty reply.
FtpReply assemble(const QStringList &lines)
{
    FtpReplyAssembler a;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const FtpReplyAssembler::Status s = a.addLine(lines.at(i));
        if (s == FtpReplyAssembler::Status::Complete) {
            EXPECT_EQ(i, lines.size() - 1) << "complete before the last line";
            return a.take();
        }
        EXPECT_EQ(s, FtpReplyAssembler::Status::NeedMore);
    }
    ADD_FAILURE() << "reply never completed";
    return {};
}

} // namespace

TEST(FtpReply, SingleAndMultiLine)
{
    const FtpReply one = assemble({QStringLiteral("220 Service ready")});
    EXPECT_EQ(one.code, 220);
    EXPECT_EQ(one.firstLine(), QStringLiteral("Service ready"));
    EXPECT_EQ(one.summary(), QStringLiteral("220 Service ready"));

    // Inner lines may begin with other codes or with the same code and a dash.
    const FtpReply feat = assemble({QStringLiteral("211-Features:"), QStringLiteral(" MLST type*;size*;modify*;"),
                                    QStringLiteral("211-not the end"), QStringLiteral("200 also not"),
                                    QStringLiteral(" UTF8"), QStringLiteral("211 End")});
    // Only "211 " with a blank ends a reply opened by "211-". The stored lines lose the code on
    // the closing line, while an inner line without a code keeps its leading blank.
    EXPECT_EQ(feat.code, 211);
    ASSERT_EQ(feat.lines.size(), 6);
    EXPECT_EQ(feat.lines.at(1), QStringLiteral(" MLST type*;size*;modify*;"));
    EXPECT_EQ(feat.lines.at(5), QStringLiteral("End"));

    const FtpReply bare = assemble({QStringLiteral("200")});
    EXPECT_EQ(bare.code, 200);
    EXPECT_EQ(bare.summary(), QStringLiteral("200"));
}

TEST(FtpReply, MalformedFirstLine)
{
    // The same assembler takes all three lines, so a refused line must not leave it inside a
    // half-begun reply. The code must have exactly three digits: none, two and four are all
    // refused.
    FtpReplyAssembler a;
    EXPECT_EQ(a.addLine(QStringLiteral("hello")), FtpReplyAssembler::Status::Malformed);
    EXPECT_EQ(a.addLine(QStringLiteral("22 x")), FtpReplyAssembler::Status::Malformed);
    EXPECT_EQ(a.addLine(QStringLiteral("2200 x")), FtpReplyAssembler::Status::Malformed);
}

TEST(FtpReply, QuotedPaths)
{
    EXPECT_EQ(quotedPathOf(QStringLiteral("\"/pub/a b\" is the current directory")), QStringLiteral("/pub/a b"));
    // Inside the quotes a doubled quote stands for one, so of the three quotes after q the first
    // two give a character and the third closes the path.
    EXPECT_EQ(quotedPathOf(QStringLiteral("\"/a \"\"q\"\"\" created")), QStringLiteral("/a \"q\""));
    EXPECT_EQ(quotedPathOf(QStringLiteral("MKD command successful")), std::nullopt);
}

TEST(FtpReply, PassiveAddresses)
{
    const auto pasv = parsePasvReply(QStringLiteral("Entering Passive Mode (127,0,0,1,195,80)."));
    ASSERT_TRUE(pasv);
    EXPECT_EQ(pasv->host, QStringLiteral("127.0.0.1"));
    // The last two numbers are the high and low byte of the port: 195 * 256 + 80 = 50000. A part
    // above 255, such as 300, refuses the whole address.
    EXPECT_EQ(pasv->port, 195 * 256 + 80);
    EXPECT_FALSE(parsePasvReply(QStringLiteral("Entering Passive Mode (127,0,0,1,300,80)")));
    EXPECT_FALSE(parsePasvReply(QStringLiteral("no address")));

    const auto epsv = parseEpsvReply(QStringLiteral("Entering Extended Passive Mode (|||6446|)"));
    ASSERT_TRUE(epsv);
    // This form carries only a port, so the host stays empty and must come from elsewhere. The
    // delimiter may be another character, as in "!!!21!", but port 0 and non-digits are refused.
    EXPECT_TRUE(epsv->host.isEmpty());
    EXPECT_EQ(epsv->port, 6446);
    EXPECT_TRUE(parseEpsvReply(QStringLiteral("ok (!!!21!)")));
    EXPECT_FALSE(parseEpsvReply(QStringLiteral("ok (|||0|)")));
    EXPECT_FALSE(parseEpsvReply(QStringLiteral("ok (|||x|)")));
}

// Which replies can answer which commands: a reply outside its command's sequence is one meant
// for another command.
TEST(FtpReply, RepliesAnswerTheirCommands)
{
    struct Row {
        const char *verb;
        int code;
        bool afterData;
        bool answers;
    };
    // For transfers the phase matters as well as the code: 226 answers RETR only once the data has
    // been sent, and 150 no longer answers STOR by then. 421 is accepted even for NOOP, since a
    // server may announce at any point that it is closing the connection.
    const Row rows[] = {
        {"CWD", 250, false, true},  {"CWD", 550, false, true},  {"CWD", 213, false, false},
        {"cwd", 150, false, false}, {"DELE", 250, false, true}, {"DELE", 227, false, false},
        {"PWD", 257, false, true},  {"PWD", 250, false, false}, {"RNFR", 350, false, true},
        {"RNFR", 250, false, false}, {"PASV", 227, false, true}, {"PASV", 200, false, false},
        {"RETR", 150, false, true}, {"RETR", 226, false, false}, {"RETR", 226, true, true},
        {"STOR", 150, true, false}, {"STOR", 451, true, true},  {"SITE", 200, false, true},
        {"NOOP", 421, false, true}, {"NOOP", 0, false, false},  {"MKD", 257, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.verb) + " " + std::to_string(row.code));
        EXPECT_EQ(replyAnswers(QString::fromLatin1(row.verb), row.code, row.afterData), row.answers);
    }
}
