#include "restore/common/FileConfirmation.h"

#include <atomic>

namespace kv {

namespace {

std::atomic<TFileConfirmation *> programConfirmation{nullptr};

} // namespace

void SetProgramConfirmation(TFileConfirmation *AConfirmation)
{
    programConfirmation = AConfirmation;
}

TFileConfirmation *ProgramConfirmation()
{
    return programConfirmation;
}

bool ConfirmCandidates(TFileConfirmation &AConfirmation, const TConfirmRequest &ARequest, TFileTransferList &AFileList)
{
    if (ARequest.Anzahl <= 0)
        return false;
    const int count = AFileList.Count();
    if (!AConfirmation.ShowConfirmFiles(ARequest, AFileList))
        return false;
    // A list that changed its length no longer says which entries the user meant.
    if (AFileList.Count() != count)
        return false;
    for (int i = 0; i < count; ++i)
        if (AFileList.Selected(i))
            return true;
    return false;
}

} // namespace kv
