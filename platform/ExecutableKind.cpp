/*
 * Classifies a file by its suffix and its header bytes, without running it. executableKind settles
 * .desktop files and scripts itself and hands the open file to mzKind or elfKind, which follow the
 * offsets in the headers. Their reads go through readAt, which returns the full size asked for or
 * nothing; after one check for empty, fieldAt can pick fields from the block without further
 * tests.
 */
#include "platform/ExecutableKind.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <elf.h>

namespace kv::sys {

namespace {

// Libraries that only a program with windows links.
bool isDisplayLibrary(const QByteArray &name)
{
    // The punctuation in a prefix matters: "libxcb." matches libxcb.so.1 but not libxcb-shm.so.0.
    static const char *const prefixes[] = {"libQt5Gui", "libQt6Gui", "libQtGui", "libgtk-", "libX11.",
                                           "libwayland-client", "libSDL2", "libxcb.", "libglfw"};
    for (const char *p : prefixes) {
        if (name.startsWith(p))
            return true;
    }
    return false;
}

QByteArray readAt(QFile &f, qint64 offset, qint64 size)
{
    // The size often comes from the file itself, so the limit of 64 MiB keeps a damaged header
    // from asking for a huge buffer. An empty result stands for every failure, a size of zero
    // included.
    if (offset < 0 || size <= 0 || size > (64 << 20) || !f.seek(offset))
        return {};
    QByteArray b = f.read(size);
    return b.size() == size ? b : QByteArray();
}

template <typename T>
T fieldAt(const QByteArray &b, qint64 off, bool little)
{
    // Copied bytewise because off need not be aligned for T. The caller makes sure that off +
    // sizeof(T) lies within b.
    T v;
    std::memcpy(&v, b.constData() + off, sizeof v);
    return little ? qFromLittleEndian(v) : qFromBigEndian(v);
}

// Reads the header fields of both ELF classes into one shape.
struct Elf {
    bool little = true, is64 = true;
    quint16 type = 0;
    quint64 phoff = 0;
    quint16 phentsize = 0, phnum = 0;
};

struct Segment {
    quint32 type;
    quint64 offset, vaddr, filesz;
};

// Goes from the ELF header to the program headers, from there to the dynamic section, and from its
// DT_NEEDED entries to the library names. One display library is enough for ExeGui. Once the file
// has passed as a program, details that cannot be followed lead to ExeConsole, not ExeNone.
ExecutableKind elfKind(QFile &f, const QByteArray &head)
{
    Elf e;
    e.is64 = head[EI_CLASS] == ELFCLASS64;
    e.little = head[EI_DATA] == ELFDATA2LSB;
    const QByteArray h = readAt(f, 0, e.is64 ? 64 : 52);
    if (h.isEmpty())
        return ExeNone;
    e.type = fieldAt<quint16>(h, 16, e.little);
    e.phoff = e.is64 ? fieldAt<quint64>(h, 32, e.little) : fieldAt<quint32>(h, 28, e.little);
    e.phentsize = fieldAt<quint16>(h, e.is64 ? 54 : 42, e.little);
    e.phnum = fieldAt<quint16>(h, e.is64 ? 56 : 44, e.little);
    if (e.type != ET_EXEC && e.type != ET_DYN)
        return ExeNone;
    // Both factors have 16 bits and their product can need 32 unsigned bits, hence the qint64. No
    // program headers give a size of 0, which readAt answers with nothing. Entries may be larger
    // than the known layout, as the loop steps by phentsize, but not smaller, or the field reads
    // would run past the last one.
    const QByteArray ph = readAt(f, qint64(e.phoff), qint64(e.phentsize) * e.phnum);
    if (ph.isEmpty() || e.phentsize < (e.is64 ? 56 : 32))
        return ExeNone;
    QList<Segment> segs;
    for (int i = 0; i < e.phnum; ++i) {
        const qint64 o = qint64(i) * e.phentsize;
        Segment s;
        s.type = fieldAt<quint32>(ph, o, e.little);
        if (e.is64) {
            s.offset = fieldAt<quint64>(ph, o + 8, e.little);
            s.vaddr = fieldAt<quint64>(ph, o + 16, e.little);
            s.filesz = fieldAt<quint64>(ph, o + 32, e.little);
        } else {
            s.offset = fieldAt<quint32>(ph, o + 4, e.little);
            s.vaddr = fieldAt<quint32>(ph, o + 8, e.little);
            s.filesz = fieldAt<quint32>(ph, o + 16, e.little);
        }
        segs.append(s);
    }
    // A position-independent program has the same type as a shared library, ET_DYN; the
    // interpreter segment tells the two apart here.
    const auto interp = std::find_if(segs.begin(), segs.end(), [](const Segment &s) { return s.type == PT_INTERP; });
    if (e.type == ET_DYN && interp == segs.end())
        return ExeNone; // a shared library, not a program
    const auto dyn = std::find_if(segs.begin(), segs.end(), [](const Segment &s) { return s.type == PT_DYNAMIC; });
    if (dyn == segs.end())
        return ExeConsole; // statically linked
    const QByteArray d = readAt(f, qint64(dyn->offset), qint64(dyn->filesz));
    const int entSize = e.is64 ? 16 : 8;
    // The string table may be listed after the names that refer to it, so the loop only collects
    // the name offsets and they are resolved afterwards.
    quint64 strtab = 0;
    QList<quint64> needed;
    for (qint64 o = 0; o + entSize <= d.size(); o += entSize) {
        const qint64 tag = e.is64 ? qint64(fieldAt<quint64>(d, o, e.little)) : fieldAt<qint32>(d, o, e.little);
        const quint64 val = e.is64 ? fieldAt<quint64>(d, o + 8, e.little) : fieldAt<quint32>(d, o + 4, e.little);
        if (tag == DT_NULL)
            break;
        if (tag == DT_STRTAB)
            strtab = val;
        else if (tag == DT_NEEDED)
            needed.append(val);
    }
    // DT_STRTAB holds an address: find the loaded segment that maps it to the file.
    qint64 strOffset = -1;
    // Example: with strtab 0x401200 and a segment at vaddr 0x401000, offset 0x1000 and filesz
    // 0x500, the table is at 0x200 + 0x1000 = 0x1200 in the file.
    for (const Segment &s : segs) {
        if (s.type == PT_LOAD && strtab >= s.vaddr && strtab < s.vaddr + s.filesz)
            strOffset = qint64(strtab - s.vaddr + s.offset);
    }
    if (strOffset < 0)
        return ExeConsole;
    for (const quint64 n : needed) {
        const QByteArray name = readAt(f, strOffset + qint64(n), 64);
        if (!name.isEmpty() && isDisplayLibrary(QByteArray(name.constData(), qsizetype(strnlen(name.constData(), size_t(name.size()))))))
            return ExeGui;
    }
    return ExeConsole;
}

// The four bytes at 0x3C give the file offset of a newer header. These fields are little-endian
// whatever machine this runs on, hence the fixed true.
ExecutableKind mzKind(QFile &f)
{
    const QByteArray lfa = readAt(f, 0x3C, 4);
    if (lfa.isEmpty())
        return ExeDos;
    const qint64 off = fieldAt<quint32>(lfa, 0, true);
    const QByteArray sig = readAt(f, off, 4);
    if (sig.startsWith("NE"))
        return ExeWin16;
    if (sig != QByteArray("PE\0\0", 4))
        return ExeDos;
    // The subsystem field of the optional header (same place for PE32 and PE32+).
    const QByteArray sub = readAt(f, off + 24 + 68, 2);
    // The offset adds 4 signature bytes, 20 bytes of file header and 68 bytes into the optional
    // header: with off = 128 the field is at 220.
    if (sub.isEmpty())
        return ExeNone;
    // Subsystem 3 is the Windows console; every other value counts as windowed.
    return fieldAt<quint16>(sub, 0, true) == 3 ? ExeConsole : ExeGui;
}

} // namespace

ExecutableKind executableKind(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.isFile())
        return ExeNone;
    if (info.suffix() == QLatin1String("desktop"))
        return ExeShellLink;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return ExeNone;
    const QByteArray head = f.read(EI_NIDENT);
    if (head.startsWith("#!"))
        return ExeConsole;
    if (head.startsWith("MZ"))
        return mzKind(f);
    // The size test comes first because elfKind indexes head up to the class and byte-order bytes.
    if (head.size() == EI_NIDENT && head.startsWith(ELFMAG))
        return elfKind(f, head);
    return ExeNone;
}

} // namespace kv::sys
