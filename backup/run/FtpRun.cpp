#include "backup/run/FtpRun.h"

#include "backup/run/BackupRun.h"
#include "backup/run/DestSync.h"
#include "backup/run/SourceVolume.h"
#include "backup/task/TimeStampFile.h"
#include "backup/walk/ArchiveDest.h"
#include "backup/walk/FtpFileCopy.h"
#include "backup/walk/SourceWalker.h"
#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/FileErrors.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "transfer/ftp/CertQuestion.h"
#include "transfer/ftp/ExtFtp.h"
#include "transfer/ftp/FtpConsts.h"

#include <QBuffer>
#include <QtEndian>

#include <cstring>

namespace kv {

namespace {

constexpr ResString rsDirectory{"Directory"};
constexpr ResString rsUserName{"User name: "};
constexpr ResString rsNoDir{"Could not create directory: \"%s\""};
constexpr ResString rsNoDirError{"Could not create directory:\r\n\"%s\""};
constexpr ResString rsErrorChangingDir{"Error changing to subdirectory on FTP server: "};
constexpr ResString rsDeletingEmpty{"Deleting empty directories"};
constexpr ResString rsNoDirDeleted{"No directory deleted"};
constexpr ResString rsOneDirDeleted{"1 directory deleted"};
constexpr ResString rsDirsDeleted{"%u directories deleted"};
constexpr ResString rsZipCopiedFtp{"Zip archive \"%s\" was copied to FTP server"};
constexpr ResString rsAndVerified{" and verified"};
constexpr ResString rsErrorWritingFtp{"Error writing to FTP server: "};
constexpr ResString rsZipNotCreated{"Zip archive \"%s\" was not created!"};
constexpr ResString rsZipVerified{"Zip archive \"%s\" was verified"};
constexpr ResString rsErrorWritingZip{"Error writing to zip archive"};
constexpr ResString rsTempSaved{"Temporary zip archive saved as \"%s\""};
constexpr ResString rsFailed{"Failed"};

const QString Group = QStringLiteral("B");
const QString Arrow = QStringLiteral("   => ");

QString withSlash(const QString &Dir)
{
    return Dir.endsWith(u'/') ? Dir : Dir + u'/';
}

// Asks for a missing password when the run may ask; false when it is missing after that.
bool passwordFor(TBackupRun &run, const QString &Template, const QString &Host, int Port, const QString &User,
                 QByteArray &Password)
{
    if (User.isEmpty() || !Password.isEmpty())
        return true;
    if (!run.State.Prompt)
        return false;
    QString typed;
    if (!run.Ui.InputPassword(rsFtpConnection, SafeFormat(Template, {Host, Port, User}), false, 0, typed))
        return false;
    Password = typed.toUtf8();
    return !Password.isEmpty();
}

QString uploadInfo(int Segments, qint64 Bytes)
{
    QString text = QStringLiteral(" (") + SizeToStr(Bytes);
    if (Segments >= 2)
        text += QStringLiteral(", ") + QString::number(Segments) + QStringLiteral(" S");
    return text + u')';
}

// Writes the directory and verifies when asked or when sources change afterwards; 0 or a code.
int completeArchive(TBackupRun &run, const QString &Shown, bool &Empty)
{
    TZipWrite *zip = run.State.ZipArchive;
    Empty = false;
    if (zip->ErrorFlag())
        return feError | feWrite;
    try {
        zip->WriteDirectory();
        if (run.Settings.Verify || !run.State.PendingSourceActions.empty()) {
            run.Ui.UpdatePrompt(ssZip, QString(), Shown, 0);
            run.Ui.SetAction(acZipVerify);
            zip->Verify();
            run.Log.WriteToLog(TLogLevel::Long, QStringLiteral("      ") + SafeFormat(rsZipVerified, Shown));
        }
        Empty = zip->IsEmpty();
    } catch (const EZipError &e) {
        run.Log.WriteErrorToLog(Group, SafeFormat(rsZipNotCreated, Shown), e.message(), e.SysErrorMsg());
        return e.ZipError() != 0 ? e.ZipError() : feError | feWrite;
    }
    return 0;
}

void freeArchive(TBackupRun &run)
{
    run.Walker().Waits().SetZipArchive(nullptr);
    delete run.State.ZipArchive;
    run.State.ZipArchive = nullptr;
}

// Uploads the finished TempZip as ZipFile into the base folder; 0 or the code, logged.
int uploadArchive(TBackupRun &run, bool OneForAll)
{
    if (!run.Ftp->ReConnect(run.FtpBaseDir, true, false) || !run.Ftp->ChangeToDir(run.FtpBaseDir)) {
        run.Log.WriteErrorToLog(Group, rsFtpConnectionLost);
        run.LogMail(QString::fromLatin1(LogErrorPrefix) + rsFtpConnectFailed);
        if (OneForAll)
            run.State.ErrorText = rsFtpConnectFailed;
        return feError | feFtpConnect;
    }
    int segments = 0;
    qint64 bytes = 0;
    const int code = TFtpFileCopy::UploadZip(*run.Ftp, run.RunContext(), run.TempZip, run.ZipFile, segments, bytes);
    if (code == 0) {
        run.Log.WriteToLog(OneForAll ? 1 : 2, Arrow + SafeFormat(rsZipCopiedFtp, run.ZipFile)
                                                  + (run.Settings.Verify ? rsAndVerified.text() : QString())
                                                  + uploadInfo(segments, bytes));
        (void)DeleteZipArchive(run.TempZip);
        ApplyPendingSourceActions(run.State, run.Log, run.State.Counters);
        return 0;
    }
    run.State.PendingSourceActions.clear();
    run.MailLine(QString::fromLatin1(LogErrorPrefix) + GetFileErrorMessage(code, run.ZipFile));
    run.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + rsErrorWritingFtp.text() + run.ZipFile
                              + uploadInfo(segments, bytes));
    // The archive stays in the temporary folder: nothing of this run's backup is lost.
    run.Log.WriteToLog(TLogLevel::Short, QStringLiteral("      => ") + SafeFormat(rsTempSaved, run.TempZip));
    if (OneForAll) {
        run.State.ErrorText = rsErrorWritingFtp.text() + run.ZipFile;
        run.StatusText = rsFailed;
    } else {
        ++run.State.Counters.ErrCount;
    }
    return code;
}

} // namespace

bool ConnectRunFtp(TBackupRun &run, QString &DisplayPath)
{
    TFtpParams par = run.Settings.FtpPar;
    const TCertInfos certs = SuiteCertInfos();
    auto ftp = std::make_unique<TExtFtp>(certs.CertDir.isEmpty() ? QString() : certs.CertDir + u'/', certs.RootCertFile,
                                         certs.CertFile, certs.KeyFile, certs.Password.toLatin1());
    ftp->SetTempDir(run.Environment->TempDir.isEmpty() ? GetProgramTempDir() : run.Environment->TempDir);
    if (par.SecureMode >= 1) {
        if (ftp->CanUseTls())
            run.Log.WriteToLog(TLogLevel::Long, Arrow + rsFtpUsingTls);
        else {
            run.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsFtpNoTls, {QStringLiteral(" "), par.Host}));
            run.MailLine(QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsFtpNoTls, {QStringLiteral("\r\n"), par.Host}));
        }
    }
    ftp->SetLogname(GetLogDir() + QStringLiteral("KvFtp.log"));
    ftp->SetParams(par);
    TBackupRun *r = &run;
    ftp->SetOnConfirmCert([r](const TCerticateInfo &Info) {
        return r->State.Prompt && r->Ui.ConfirmCertificate(CertificateFactsOf(Info, NowDateTime()));
    });
    bool ok = passwordFor(run, rsFtpNeedPassword, par.Host, par.Port, par.Username, par.Password);
    if (ok && par.Proxy.Mode != fpcmNone) {
        ok = passwordFor(run, rsFtpProxyNeedPassword, par.Proxy.Server, par.Proxy.Port, par.Proxy.Username,
                         par.Proxy.Password);
        ftp->SetProxySettings(par.Proxy);
    }
    QString base = ExpandDestPlaceholders(par.Directory, GetSourceVolumeName(run.Task.SourceDirs), run.Settings.BackupCount);
    DisplayPath = run.State.BaseDest.isEmpty() ? (base.isEmpty() ? QStringLiteral("/") : base) : run.State.BaseDest;
    run.Ui.SetDestination(DisplayPath);
    run.Ui.UpdatePrompt(ssNoSrc, QString(), rsFtpTryConnect, 0);
    if (par.Username.isEmpty())
        ftp->SetUsername(QStringLiteral("anonymous"));
    ftp->SetPassword(par.Password);
    bool connected = false;
    if (ok) {
        run.Log.WriteToLog(TLogLevel::Long, Arrow + rsFtpTryConnect + QStringLiteral(": ") + GetFtpUrl(par));
        connected = ftp->DoConnect(par.ConnAttempts, par.CertVerify != 0);
    } else {
        ftp->SetIndyError(QStringLiteral("No password"));
    }
    if (!connected) {
        run.SetExitCode(TExitCode::DestNotFound);
        run.MailLine(QString::fromLatin1(LogErrorPrefix) + rsFtpConnectFailed);
        run.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + rsFtpConnectFailed + QStringLiteral(" (")
                                  + ftp->IndyError() + u')');
        run.State.ErrorText = rsFtpConnectFailed;
        return false;
    }
    run.Log.WriteToLog(TLogLevel::Long, Arrow + rsFtpConnected);
    run.Log.WriteToLog(TLogLevel::Long, Arrow + rsUserName.text() + (par.Username.isEmpty() ? QStringLiteral("anonymous") : par.Username));
    if (run.Log.CurrentLogMode() == LogLevelVerbose) {
        const QString indent = QStringLiteral("      ");
        // The client keeps the greeting only when it came with 220.
        if (const QString greeting = ftp->Greeting(); !greeting.isEmpty()) {
            run.Log.WriteToLog(TLogLevel::Verbose, Arrow + rsFtpWelcome);
            for (const QString &line : greeting.split(QStringLiteral("\r\n")))
                run.Log.WriteToLog(TLogLevel::Verbose, indent + line);
        }
        const FtpReply status = ftp->Status();
        if (status.code != 0 && status.code != 500) {
            run.Log.WriteToLog(TLogLevel::Verbose, Arrow + rsFtpStatus);
            run.Log.WriteToLog(TLogLevel::Verbose, indent + rsFtpResponseCode + QString::number(status.code));
            for (const QString &line : status.lines)
                run.Log.WriteToLog(TLogLevel::Verbose, indent + line);
        }
        run.Log.WriteToLog(TLogLevel::Verbose, Arrow + rsFtpFeatures + ftp->CapabilitiesString());
    }
    ok = ftp->SetRemoteDir(base);
    if (ok) {
        const QString &buDir = run.Overrides.BuDir;
        if (buDir.isEmpty()) {
            run.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      => ") + rsDirectory.text() + QStringLiteral(": ") + base);
        } else if (IsAbsolutePath(buDir) || buDir.startsWith(u'/')) {
            run.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + rsFtpInvalidDestDir + buDir);
        } else {
            base = withSlash(base) + buDir;
            DisplayPath = withSlash(DisplayPath) + buDir;
            ok = ftp->ForceDir(base);
            if (ok)
                run.Log.WriteToLog(TLogLevel::Verbose, Arrow + rsDirectory.text() + QStringLiteral(": ") + base);
            else
                run.Log.WriteErrorToLog(Group, SafeFormat(rsNoDir, base), rsFtpResponseCode + ftp->LastResponseString(),
                                        QString());
        }
    } else {
        run.MailLine(QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsNoDir, base));
        run.Log.WriteErrorToLog(Group, SafeFormat(rsNoDir, base), rsFtpResponseCode + ftp->LastResponseString(), QString());
    }
    if (!ok) {
        run.State.ErrorText = SafeFormat(rsNoDirError, base);
        return false;
    }
    run.FtpBaseDir = ftp->CurrentDir();
    run.Ftp = std::move(ftp);
    run.FtpSide = std::make_unique<TFtpFileCopy>(run.RunContext(), *run.Ftp, run.Walker().FileCopy(), run.Walker().Waits());
    run.Walker().SetFtpSeam(run.FtpSide.get());
    return true;
}

bool EnterFtpBaseSubfolder(TBackupRun &run, const QString &Name)
{
    const QString folder = withSlash(run.FtpBaseDir) + Name;
    if (!run.Ftp || !run.Ftp->ReConnect(run.FtpBaseDir, true, false) || !run.Ftp->ChangeToDir(run.FtpBaseDir)
        || !run.Ftp->ForceDir(folder)) {
        const QString text = SafeFormat(rsNoDir, folder);
        run.MailLine(QString::fromLatin1(LogErrorPrefix) + text);
        run.Log.WriteErrorToLog(Group, text, run.Ftp ? run.Ftp->IndyError() : QString(), QString());
        run.State.ErrorText = SafeFormat(rsNoDirError, folder);
        run.SetExitCode(TExitCode::DestNotFound);
        return false;
    }
    run.FtpBaseDir = run.Ftp->CurrentDir();
    return true;
}

bool EnterFtpEntryFolder(TBackupRun &run, const QString &Rel)
{
    QString rel = Rel;
    rel.replace(u'\\', u'/');
    while (rel.startsWith(u'/'))
        rel.remove(0, 1);
    while (rel.endsWith(u'/'))
        rel.chop(1);
    run.FtpDir = rel.isEmpty() ? run.FtpBaseDir : withSlash(run.FtpBaseDir) + rel;
    if (!run.Ftp->ReConnect(run.FtpBaseDir, true, false) || !run.Ftp->ForceDir(run.FtpDir)) {
        run.Log.WriteErrorToLog(Group, rsErrorChangingDir.text() + run.FtpDir, run.Ftp->IndyError(), QString());
        ++run.State.Counters.ErrCount;
        return false;
    }
    run.FtpDir = run.Ftp->CurrentDir();
    run.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ") + SafeFormat(rsFtpCurrentDir, run.FtpDir));
    return true;
}

bool ClearFtpEntryFolder(TBackupRun &run, int &Deleted)
{
    Deleted = 0;
    run.Ui.SetStepStyle(npsContinuous);
    const bool ok = run.Ftp->ChangeToDir(run.FtpBaseDir) && run.Ftp->DeleteTree(run.FtpDir, false, Deleted)
                    && run.Ftp->ForceDir(run.FtpDir);
    run.Ui.SetStepStyle(npsNormal);
    return ok;
}

void FinishFtpEntryFolder(TBackupRun &run)
{
    if (!run.Ftp || run.Simulated())
        return;
    if (run.Settings.EmptyDirs && run.Settings.DestMode < dmOneZip && run.Ftp->Connected()) {
        run.Ui.UpdatePrompt(ssNoSrc, QString(), rsDeletingEmpty, 0);
        run.Ui.SetStepStyle(npsContinuous);
        run.Log.WriteToLog(TLogLevel::Long, Arrow + rsDeletingEmpty.text());
        int count = 0;
        TBackupRun *r = &run;
        (void)run.Ftp->ChangeToDir(run.FtpDir);
        (void)run.Ftp->DeleteEmptyDirs(QString(), false, count, [r] { return r->Stopped(); });
        run.Ui.SetStepStyle(npsNormal);
        run.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ")
                                  + FormatPlural(rsNoDirDeleted, rsOneDirDeleted, rsDirsDeleted, count));
    }
    (void)run.Ftp->ChangeToDir(run.FtpBaseDir);
}

bool SyncFtpEntryFolder(TBackupRun &run, TDestSync &Sync, const QString &SrcDir, const QString &Dest, int &Deleted,
                        int &Examined, TExtensionList &Entry)
{
    const bool result = Sync.SyncFtpDest(*run.Ftp, SrcDir, Dest, QString(), run.FtpDir, false, Deleted, Examined, Entry);
    if (Sync.ConnectionLost())
        run.State.BuStatus = bsBroken;
    return result;
}

bool OpenFtpArchive(TBackupRun &run, const QString &BaseFolder, const QString &ArchiveName)
{
    TBackupRunState &st = run.State;
    const QString tmp = run.Environment->TempDir.isEmpty() ? GetProgramTempDir() : run.Environment->TempDir;
    run.ZipFile = ArchiveName;
    run.TempZip = TempArchiveName(tmp);
    try {
        auto zip = std::make_unique<TZipWrite>(run.TempZip, BaseFolder, run.Settings.MaxZipSize, st.ActPwd,
                                               run.AesKeyMode(), run.Settings.TaskBufferSize,
                                               run.ZipIo ? *run.ZipIo : defaultFileIo());
        zip->SetTempDir(run.Environment->TempDir);
        zip->setIsTemp(true);
        zip->SetEncryptNames(run.Settings.EncryptFilenames);
        zip->setResetArchiveBit(run.Settings.NoArchive);
        st.ZipArchive = zip.release();
    } catch (const EZipError &e) {
        st.ZipFailed = true;
        run.Log.WriteErrorToLog(Group, GetFileErrorMessage(e.ZipError(), run.TempZip), e.SysErrorMsg(), QString());
        return false;
    }
    run.Walker().Waits().SetZipArchive(st.ZipArchive);
    run.Ui.SetDestination(withSlash(st.BaseDir) + ArchiveName + run.Plan.ModeLabel);
    return true;
}

void FinishFtpZipRootDir(TBackupRun &run)
{
    if (run.State.ZipArchive == nullptr)
        return;
    if (run.Stopped()) {
        AbandonArchive(run);
        (void)DeleteZipArchive(run.TempZip);
        return;
    }
    bool empty = false;
    const int code = completeArchive(run, run.ZipFile, empty);
    freeArchive(run);
    if (code != 0) {
        (void)DeleteZipArchive(run.TempZip);
        run.MailLine(QString::fromLatin1(LogErrorPrefix) + GetFileErrorMessage(code, run.ZipFile));
        ++run.State.Counters.ErrCount;
        run.State.PendingSourceActions.clear();
        return;
    }
    (void)uploadArchive(run, false);
}

void FinishFtpOneZip(TBackupRun &run)
{
    TBackupRunState &st = run.State;
    if (run.Stopped()) {
        if (st.ZipArchive != nullptr) {
            AbandonArchive(run);
            (void)DeleteZipArchive(run.TempZip);
            run.Log.WriteErrorToLog(Group, SafeFormat(rsZipNotCreated, run.ZipFile));
        }
        return;
    }
    if (st.ZipArchive == nullptr) {
        if (st.ZipFailed)
            st.ErrorText = rsErrorWritingZip;
        return;
    }
    bool empty = false;
    const int code = st.ZipFailed ? feError | feWrite : completeArchive(run, run.ZipFile, empty);
    freeArchive(run);
    if (code != 0) {
        st.ErrorText = rsErrorWritingZip;
        (void)DeleteZipArchive(run.TempZip);
        run.Log.WriteErrorToLog(Group, SafeFormat(rsZipNotCreated, run.ZipFile));
        st.PendingSourceActions.clear();
        return;
    }
    if (empty && run.Settings.EmptyDirs) {
        (void)DeleteZipArchive(run.TempZip);
        return;
    }
    (void)uploadArchive(run, true);
}

void WriteFtpTimeStampFile(TExtFtp &Ftp, TDateTime Time)
{
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof Time);
    std::memcpy(&bits, &Time, sizeof bits);
    QByteArray data(8, '\0');
    qToLittleEndian(bits, data.data());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return;
    // Up under a temporary name and renamed: a broken upload keeps the previous time.
    const QString name = QString::fromLatin1(TimeStampFileName);
    if (Ftp.Flush(buffer, FtpTempName(name), false) != 0)
        return;
    (void)Ftp.DeleteExistingFile(name);
    (void)Ftp.RenameFile(FtpTempName(name), name, true);
}

TDateTime ReadFtpTimeStampFile(TExtFtp &Ftp)
{
    const QString name = QString::fromLatin1(TimeStampFileName);
    if (!Ftp.FtpFileExists(name))
        return 0;
    QByteArray data;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadWrite) || Ftp.Fill(name, buffer) != 0 || data.size() < 8)
        return 0;
    const quint64 bits = qFromLittleEndian<quint64>(data.constData());
    TDateTime time = 0;
    std::memcpy(&time, &bits, sizeof time);
    return time;
}

void CloseRunFtp(TBackupRun &run)
{
    if (!run.Ftp)
        return;
    run.Walker().SetFtpSeam(nullptr);
    run.FtpSide.reset();
    run.Ftp->Disconnect();
    run.Ftp->SetWriteLogFile(false);
}

} // namespace kv
