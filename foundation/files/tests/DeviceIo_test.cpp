/*
 * Checks readFully and writeFully against a device that moves data in small pieces, so one request
 * needs several device calls. The device also fails once a byte limit is reached, which lets the
 * tests tell the end of the data, a failed transfer and a closed device apart.
 */
#include "foundation/files/DeviceIo.h"

#include <QBuffer>
#include <QIODevice>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace kv;

namespace {

// Moves at most 3 bytes per call; fails every read or write after FailAfter bytes.
class PieceDevice : public QIODevice
{
public:
    PieceDevice(QByteArray data, qint64 failAfter) : m_data(std::move(data)), m_failAfter(failAfter)
    {
        open(QIODevice::ReadWrite);
    }
    bool isSequential() const override { return true; }
    QByteArray written;

protected:
    qint64 readData(char *out, qint64 max) override
    {
        if (m_pos >= m_failAfter)
            return -1;
        const qint64 n = std::min<qint64>({max, 3, m_data.size() - m_pos});
        std::memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *in, qint64 size) override
    {
        // The limit is looked at only before a piece moves, so the last piece may pass it: with a
        // limit of 4, pieces of 3 and 3 go through and the third call fails at 6.
        if (written.size() >= m_failAfter)
            return -1;
        const qint64 n = std::min<qint64>(size, 3);
        written.append(in, n);
        return n;
    }

private:
    QByteArray m_data;
    qint64 m_failAfter;
    qint64 m_pos = 0;
};

} // namespace

TEST(DeviceIo, ReadFullyCollectsShortReadsAndTellsEndFromFailure)
{
    const QByteArray data = "0123456789";
    char buffer[16] = {};
    {
        PieceDevice d(data, 100);
        EXPECT_EQ(readFully(&d, buffer, 8), 8);
        EXPECT_EQ(QByteArray(buffer, 8), data.left(8));
        EXPECT_EQ(readFully(&d, buffer, 8), 2) << "the end of the data is a short count";
        EXPECT_EQ(readFully(&d, buffer, 8), 0);
    }
    // Six bytes arrive as two pieces before the failure, yet the result is -1 and not 6.
    PieceDevice failing(data, 6);
    EXPECT_EQ(readFully(&failing, buffer, 10), -1) << "a failed read is no short one";
}

TEST(DeviceIo, WriteFullyWritesEverythingOrFails)
{
    PieceDevice d(QByteArray(), 100);
    EXPECT_TRUE(writeFully(&d, "abcdefghij", 10));
    EXPECT_EQ(d.written, QByteArray("abcdefghij"));
    PieceDevice failing(QByteArray(), 4);
    EXPECT_FALSE(writeFully(&failing, "abcdefghij", 10));
    QBuffer closed;
    EXPECT_FALSE(writeFully(&closed, "x", 1));
}
