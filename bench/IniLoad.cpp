// Time to load a generated ini file of about 1 MB (UTF-16LE) with 5,000 sections, as the largest
// task and settings files are; prints the median of several loads.
#include "foundation/ini/IniFileUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

// Builds the whole ini text in memory, writes it once to a temporary folder and then loads that
// file nine times, each time through a new reader. Each load must return a known value from the
// last section, so a load that misses it ends the run with 1 instead of giving a time.
int main()
{
    QString text;
    for (int s = 0; s < 5000; ++s) {
        text += QStringLiteral("[Dir%1]\r\n").arg(s, 4, 10, QLatin1Char('0'));
        text += QStringLiteral("Path=/home/user/documents/project-%1\r\n").arg(s);
        // Mode runs from 0 to 6; the last section gets 4999 % 7 = 1, the value the timed loop
        // expects.
        text += QStringLiteral("Mask=*.txt;*.doc\r\nMode=%1\r\n").arg(s % 7);
        text += QStringLiteral("Excluded=/home/user/documents/project-%1/cache\r\n").arg(s);
    }
    // The encoder writes no byte order mark by default, so FF FE is put in front by hand.
    const QByteArray data = QByteArray("\xFF\xFE") + QStringEncoder(QStringConverter::Utf16LE).encode(text);

    QTemporaryDir dir;
    const QString file = dir.filePath("large.ini");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    out.close();

    std::vector<double> ms;
    for (int run = 0; run < 9; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The lookup counts as load time too, since the clock is read only after it.
        auto ini = kv::TUnicodeIniFile::CreateForRead(file);
        if (ini->ReadString("Dir4999", "Mode", QString()) != QStringLiteral("1")) {
            std::fprintf(stderr, "wrong value read\n");
            return 1;
        }
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Once sorted, index 9 / 2 = 4 is the median and the two ends are min and max.
    std::sort(ms.begin(), ms.end());
    std::printf("IniLoad: %lld bytes, 5000 sections: median %.1f ms (min %.1f, max %.1f) over %zu loads\n",
                static_cast<long long>(data.size()), ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
    return 0;
}
