#pragma once
// Raw deflate of one large stream on several processors: the data is cut into blocks of
// BlockSize bytes, each block is deflated on a helper thread with the 32 KiB before it as its
// dictionary and ended with a sync flush (the last one with the end of the data), and the blocks
// are written to Dest in order. The joined blocks are one valid deflate stream (the way pigz
// writes its blocks), a little larger than one deflated whole. Used for sources of known size
// of at least MinimumSize; smaller ones go through DeflateSink, whose interface this shares.
// The blocks held by all sinks of the process (deflated or waiting for a helper) stay within
// InFlightBudget bytes of input and output, or a block for every helper and two more where the
// helpers are many; a sink may always hold one block, so no sink ever waits for another.
#include "copyengine/StreamDevices.h"
#include "copyengine/ZLibEx.h"

#include <QIODevice>

#include <deque>
#include <memory>

namespace kv {

class BlockDeflateSink : public QIODevice, public PieceFailure
{
public:
    static constexpr qint64 BlockSize = 128 * 1024;
    static constexpr qint64 MinimumSize = 4 * 1024 * 1024;
    static constexpr qint64 InFlightBudget = 4 * 1024 * 1024;

    // The blocks all sinks of the process may hold beyond the first of each.
    [[nodiscard]] static int blockLimit();
    // The blocks all sinks of the process hold now, and the most they held at once.
    [[nodiscard]] static int heldBlocks();
    [[nodiscard]] static int heldBlocksPeak();

    BlockDeflateSink(QIODevice *Dest, TZCompressionLevel Level);
    // Waits for the blocks still being deflated; nothing more is written.
    ~BlockDeflateSink() override;
    // Deflates the last block and writes every block still held. False, with the failure kept,
    // when a block cannot be deflated or written.
    [[nodiscard]] bool finish();

    struct Block;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *Data, qint64 Size) override;

private:
    // Hands the gathered input on as a block (Last: the end of the data).
    void submit(bool Last);
    // Writes the oldest block once it is deflated (Wait: waits for it). False after a failure.
    bool writeOldest(bool Wait);
    // Takes the oldest block off the list and gives its place in the process's share back.
    void popOldest();

    QIODevice *m_dest;
    const int m_level;
    const size_t m_inFlight;  // blocks held at most: input and output of each in memory
    QByteArray m_input;
    QByteArray m_dictionary;  // the last 32 KiB of the data before m_input
    std::deque<std::shared_ptr<Block>> m_blocks;
};

} // namespace kv
