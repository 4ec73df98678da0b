#pragma once

#include "shell/RunEntries.h"

#include <QStringList>

namespace kv {

// Run messages that keep the errors a test expects instead of showing them.
class RecordingMessages : public TRunMessages
{
public:
    void ShowError(const QString &AText, TInteraction) override { Errors << AText; }
    void ShowInfo(const QString &) override {}
    QStringList Errors;
};

} // namespace kv
