#pragma once
// The controlling terminal of a console run: whether a stream is one, its width, and a line read
// from it (without echo for passwords).
#include <QString>

#include <cstdio>

namespace kv::sys {

// True when the stream is connected to a terminal.
bool isTerminal(std::FILE *AStream);
// Columns of the terminal behind the stream; 80 when it cannot be read.
int terminalColumns(std::FILE *AStream);
// Reads one line from standard input; AEcho false switches echo off while typing (and restores
// it). Returns false at end of input.
bool readTerminalLine(QString &ALine, bool AEcho);

} // namespace kv::sys
