#pragma once
// Corpus generation and timing helpers the benchmarks share. Header-only: every benchmark is its
// own executable.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace kvbench {

// Words with a skewed frequency, lines of varying length: compresses like logs and documents.
inline QByteArray textLike(qint64 size, std::mt19937 &gen)
{
    static const char *words[] = {"backup", "file", "copy",     "the",   "of",      "folder", "task",
                                  "error",  "done", "verified", "bytes", "archive", "and",    "to",
                                  "source", "dest", "zip",      "gzip",  "time",    "12:04",  "2026-12-12"};
    constexpr int wordCount = sizeof words / sizeof *words;
    std::geometric_distribution<int> pick(0.18);
    QByteArray out;
    out.reserve(size + 64);
    while (out.size() < size) {
        const int n = 4 + int(gen() % 12);
        for (int i = 0; i < n; ++i) {
            out += words[std::min(pick(gen), wordCount - 1)];
            out += ' ';
        }
        out += QByteArray::number(quint32(gen() % 100000));
        out += '\n';
    }
    out.truncate(size);
    return out;
}

// Incompressible bytes, every one of them generated.
inline QByteArray randomData(qint64 size, std::mt19937 &gen)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 4) {
        const quint32 word = gen();
        std::memcpy(out.data() + i, &word, size_t(std::min<qint64>(4, size - i)));
    }
    return out;
}

// Writes Data to Path whole; false on any failure.
inline bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.flush();
}

// The median of the run times (the upper one of an even count).
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace kvbench
