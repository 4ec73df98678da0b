#include "copyengine/BlockDeflate.h"

#include "copyengine/ExtFileTools.h"
#include "copyengine/ExtFileStreams.h"
#include "platform/OsInfo.h"
#include "platform/WinErrors.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kv {

namespace {

constexpr int Window = 32 * 1024;

// The threads that deflate blocks for every sink of the process: one per processor, started as
// blocks come and kept, so that several large files deflated at once share the processors
// instead of each starting threads of its own.
class DeflateHelpers
{
public:
    static DeflateHelpers &instance()
    {
        static DeflateHelpers *helpers = new DeflateHelpers;
        return *helpers;
    }

    [[nodiscard]] int threads() const { return m_wanted; }
    [[nodiscard]] int limit() const { return m_limit; }

    // One more block held by a sink: within the limit, or the sink's first.
    bool tryHold(bool First)
    {
        std::lock_guard lock(m_mutex);
        if (!First && m_held >= m_limit)
            return false;
        m_peak = std::max(m_peak, ++m_held);
        return true;
    }

    void release(int Blocks)
    {
        std::lock_guard lock(m_mutex);
        m_held -= Blocks;
    }

    [[nodiscard]] int held()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

    [[nodiscard]] int peak()
    {
        std::lock_guard lock(m_mutex);
        return m_peak;
    }

    void post(std::function<void()> Job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(Job));
            if (m_idle == 0 && m_threads < m_wanted) {
                ++m_threads;
                std::thread([this] { loop(); }).detach();
            }
        }
        m_cv.notify_one();
    }

private:
    DeflateHelpers()
        : m_wanted(sys::usableProcessors())
        , m_limit(std::max(m_wanted + 2, int(BlockDeflateSink::InFlightBudget / (2 * BlockDeflateSink::BlockSize))))
    {
    }

    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_cv.wait(lock, [this] { return !m_jobs.empty(); });
            --m_idle;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const int m_wanted;
    const int m_limit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    int m_threads = 0;
    int m_idle = 0;
    int m_held = 0;
    int m_peak = 0;
};

// A helper's deflate stream and output buffer, kept for its next block: a stream per block
// would take and return a third of a megabyte for every 128 KiB deflated.
struct HelperStream {
    z_stream zs{};
    int level = 0;
    bool live = false;
    QByteArray output;

    ~HelperStream()
    {
        if (live)
            deflateEnd(&zs);
    }

    // The stream reset for a block at Level; null when zlib cannot start one.
    z_stream *start(int Level)
    {
        if (live && level != Level) {
            deflateEnd(&zs);
            live = false;
        }
        if (live)
            return deflateReset(&zs) == Z_OK ? &zs : nullptr;
        zs = z_stream{};
        if (deflateInit2(&zs, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return nullptr;
        live = true;
        level = Level;
        return &zs;
    }
};
thread_local HelperStream t_stream;

} // namespace

struct BlockDeflateSink::Block {
    QByteArray input, dictionary, output;
    int level = Z_DEFAULT_COMPRESSION;
    bool last = false;
    bool ok = false;
    bool done = false;
    std::mutex mutex;
    std::condition_variable cv;

    void deflateIt()
    {
        HelperStream &helper = t_stream;
        z_stream *zs = helper.start(level);
        bool good = zs != nullptr;
        if (good && !dictionary.isEmpty())
            good = deflateSetDictionary(zs, reinterpret_cast<const Bytef *>(dictionary.constData()),
                                        uInt(dictionary.size())) == Z_OK;
        if (good)
            good = deflateInto(*zs, helper.output);
        input = QByteArray();
        dictionary = QByteArray();
        std::lock_guard lock(mutex);
        ok = good;
        this->done = true;
        cv.notify_all();
    }

    // Deflates the input through Buffer (grown as needed) into an output of its exact size.
    bool deflateInto(z_stream &zs, QByteArray &Buffer)
    {
        const qsizetype bound = qsizetype(deflateBound(&zs, uLong(input.size()))) + 64;
        if (Buffer.size() < bound)
            Buffer.resize(bound);
        zs.next_in = reinterpret_cast<Bytef *>(input.data());
        zs.avail_in = uInt(input.size());
        qsizetype done = 0;
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            zs.next_out = reinterpret_cast<Bytef *>(Buffer.data() + done);
            zs.avail_out = uInt(Buffer.size() - done);
            const int ret = deflate(&zs, flush);
            done = Buffer.size() - zs.avail_out;
            if (ret == Z_STREAM_ERROR)
                return false;
            // A flush is complete when it left room; the end when zlib says so.
            if (last ? ret == Z_STREAM_END : zs.avail_out != 0)
                break;
            Buffer.resize(Buffer.size() * 2);
        }
        output = QByteArray(Buffer.constData(), done);
        return true;
    }
};

BlockDeflateSink::BlockDeflateSink(QIODevice *Dest, TZCompressionLevel Level)
    : m_dest(Dest)
    , m_level(zlibLevel(Level))
    , m_inFlight(size_t(DeflateHelpers::instance().threads()) + 2)
{
    m_input.reserve(BlockSize);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

BlockDeflateSink::~BlockDeflateSink()
{
    // The helpers hold their blocks too; waiting keeps the work of a given-up stream bounded.
    for (const auto &block : m_blocks) {
        std::unique_lock lock(block->mutex);
        block->cv.wait(lock, [&] { return block->done; });
    }
    DeflateHelpers::instance().release(int(m_blocks.size()));
}

int BlockDeflateSink::blockLimit()
{
    return DeflateHelpers::instance().limit();
}

int BlockDeflateSink::heldBlocks()
{
    return DeflateHelpers::instance().held();
}

int BlockDeflateSink::heldBlocksPeak()
{
    return DeflateHelpers::instance().peak();
}

qint64 BlockDeflateSink::writeData(const char *Data, qint64 Size)
{
    if (failed())
        return -1;
    qint64 taken = 0;
    while (taken < Size) {
        const qint64 n = std::min(Size - taken, BlockSize - m_input.size());
        m_input.append(Data + taken, n);
        taken += n;
        if (m_input.size() == BlockSize)
            submit(false);
        if (failed())
            return -1;
    }
    return Size;
}

void BlockDeflateSink::submit(bool Last)
{
    // Room for the block: the oldest ones are written first.
    while (m_blocks.size() >= m_inFlight) {
        if (!writeOldest(true))
            return;
    }
    while (!m_blocks.empty() && writeOldest(false)) {
    }
    // Beyond its first block a sink needs room in the process's share.
    while (!DeflateHelpers::instance().tryHold(m_blocks.empty())) {
        if (!writeOldest(true))
            return;
    }
    auto block = std::make_shared<Block>();
    block->level = m_level;
    block->last = Last;
    block->dictionary = m_dictionary;
    m_dictionary = m_input.right(Window);
    block->input = std::move(m_input);
    m_input = QByteArray();
    if (!Last)
        m_input.reserve(BlockSize);
    m_blocks.push_back(block);
    DeflateHelpers::instance().post([block] { block->deflateIt(); });
}

bool BlockDeflateSink::writeOldest(bool Wait)
{
    if (failed() || m_blocks.empty())
        return false;
    const std::shared_ptr<Block> block = m_blocks.front();
    {
        std::unique_lock lock(block->mutex);
        if (!block->done && !Wait)
            return false;
        block->cv.wait(lock, [&] { return block->done; });
    }
    popOldest();
    if (!block->ok) {
        fail(0, QStringLiteral("zlib could not deflate a block"));
        return false;
    }
    try {
        if (m_dest->write(block->output) == block->output.size())
            return true;
    } catch (const std::exception &e) {
        const int device = deviceError(m_dest);
        fail(device ? device : ERROR_GEN_FAILURE, device ? SysErrorText(device) : exceptionText(e));
        return false;
    }
    const int device = deviceError(m_dest);
    fail(device ? device : ERROR_GEN_FAILURE, device ? SysErrorText(device) : m_dest->errorString());
    return false;
}

void BlockDeflateSink::popOldest()
{
    m_blocks.pop_front();
    DeflateHelpers::instance().release(1);
}

bool BlockDeflateSink::finish()
{
    if (failed())
        return false;
    submit(true);
    while (!m_blocks.empty()) {
        if (!writeOldest(true))
            return false;
    }
    return !failed();
}

} // namespace kv
