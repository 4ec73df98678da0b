#pragma once
// ConnectFtp: opens a TExtFtp for a task's FTP settings, the way the restore, verify and
// cleanup runs do: the suite's certificate files, its temporary and log folders, the password
// prompts for a missing login or proxy password, the connection with the task's attempts and
// the change into the task's folder, which must exist.
#include "transfer/FtpParams.h"
#include "transfer/ftp/ExtFtp.h"

#include <memory>

namespace kv {

// True with AFtp connected and in the task's folder; false with AFtp null when host or user is
// empty, a password prompt is cancelled, the connection fails or the folder cannot be entered
// (the communication log, when on, holds the details). Passwords typed at the prompts are used
// for this connection only. ConfirmCert answers certificate mode 1 (ask the user); without it
// only a certificate that verifies or was recorded for the server is taken. Reason, when given,
// receives the connection's error text (IndyError) of a failed connect or change of folder.
[[nodiscard]] bool ConnectFtp(TFtpParams FtpPar, std::unique_ptr<TExtFtp> &AFtp,
                              const TConfirmPeerCert &ConfirmCert = {}, QString *Reason = nullptr);

} // namespace kv
