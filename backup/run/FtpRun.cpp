/*
 * Carries a backup run to an FTP server, with TRunFtp keeping the connection, the base folder and
 * the current entry folder between the calls. ConnectRunFtp has to succeed first, because it fills
 * FtpBaseDir, on which the later folder and upload steps build. EnterFtpEntryFolder then sets
 * FtpDir, the folder that the clear, sync and empty-folder steps work on. Archives take another
 * path: OpenFtpArchive starts a temporary file through State.ZipArchive, and a finish function
 * completes it, frees the object and uploads the file. Changes to the sources wait in
 * PendingSourceActions until the upload has reported success. CloseRunFtp ends the connection.
 */
#include "backup/run/FtpRun.h"

#include "backup/context/RunContext.h"
#include "backup/context/RunTexts.h"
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
#include "foundation/run/RunControl.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "transfer/FtpParams.h"
#include "transfer/ftp/CertQuestion.h"
#include "transfer/ftp/ExtFtp.h"
#include "transfer/ftp/FtpConsts.h"

#include <QBuffer>
#include <QtEndian>

#include <cstring>

namespace kv {

namespace {

constexpr ResString rsUserName{"User name: "};
constexpr ResString rsNoDir{"Could not create directory: \"%s\""};
constexpr ResString rsNoDirError{"Could not create directory:\r\n\"%s\""};
constexpr ResString rsDeletingEmpty{"Deleting empty directories"};
constexpr ResString rsNoDirDeleted{"No directory deleted"};
constexpr ResString rsTempSaved{"Temporary zip archive saved as \"%s\""};
constexpr ResString rsFailed{"Failed"};

const QString FtpRunGroup = QStringLiteral("B");
const QString Arrow = QStringLiteral("   => ");

// Lets a name be appended without doubling the slash: "/data" becomes "/data/", while the root "/"
// stays as it is. An empty Dir becomes "/", so the joined path then starts at the root.
QString withSlash(const QString &Dir)
{
    return Dir.endsWith(u'/') ? Dir : Dir + u'/';
}

// Asks for a missing password when the run may ask; false when it is missing after that.
bool passwordFor(TRunContext &Ctx, const QString &Template, const QString &Host, int Port, const QString &User,
                 QByteArray &Password)
{
    // Without a user name there is nothing to ask for, and a password that is already set is kept;
    // both count as success.
    if (User.isEmpty() || !Password.isEmpty())
        return true;
    // A run without prompts gives up here instead of waiting for an answer that nobody can give.
    if (!Ctx.State.Prompt)
        return false;
    QString typed;
    if (!Ctx.Ui.InputPassword(rsFtpConnection, SafeFormat(Template, {Host, Port, User}), false, 0, typed))
        return false;
    Password = typed.toUtf8();
    // Confirming the question with an empty field counts as a missing password, just like
    // cancelling it.
    return !Password.isEmpty();
}

// Builds the bracketed tail of an upload log line. The segment count appears from two upwards, so
// three segments end in ", 3 S)" and a single one shows the size alone.
QString uploadInfo(int Segments, qint64 Bytes)
{
    QString text = QStringLiteral(" (") + SizeToStr(Bytes);
    if (Segments >= 2)
        text += QStringLiteral(", ") + QString::number(Segments) + QStringLiteral(" S");
    return text + u')';
}

// Writes the directory and verifies when asked or when sources change afterwards; 0 or a code.
int ftpCompleteArchive(TArchiveStep &Step, const QString &Shown, bool &Empty)
{
    TBackupRunContext &Ctx = Step.Ctx;
    TZipWrite *zip = Ctx.State.ZipArchive;
    Empty = false;
    // A write error noted earlier makes the archive worthless, so neither the directory is written
    // nor the verification started.
    if (zip->ErrorFlag())
        return feError | feWrite;
    try {
        zip->WriteDirectory();
        // Pending source actions force a verification even when the task did not ask for one,
        // because they may reset or delete the sources once the upload is done.
        if (Ctx.Settings.Verify || !Ctx.State.PendingSourceActions.empty()) {
            Ctx.Ui.UpdatePrompt(ssZip, QString(), Shown, 0);
            Ctx.Ui.SetAction(acZipVerify);
            zip->Verify();
            Ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("      ") + SafeFormat(rsZipVerified, Shown));
        }
        // Reached only when writing and verifying did not throw; after an exception Empty keeps
        // the false set at the start.
        Empty = zip->IsEmpty();
    } catch (const EZipError &e) {
        Ctx.Log.WriteErrorToLog(FtpRunGroup, SafeFormat(rsZipNotCreated, Shown), e.Message(), e.SysErrorMsg());
        // The caller reads 0 as success, so an exception that carries no code of its own is turned
        // into a general write error.
        return e.ZipError() != 0 ? e.ZipError() : feError | feWrite;
    }
    return 0;
}

// The pointer held by Waits is cleared before the delete so that it never refers to a freed
// archive. State.ZipArchive owns the object as a raw pointer, and setting it to null lets the
// finish functions see that no archive is open.
void ftpFreeArchive(TArchiveStep &Step)
{
    Step.Waits().SetZipArchive(nullptr);
    delete Step.Ctx.State.ZipArchive;
    Step.Ctx.State.ZipArchive = nullptr;
}

// Uploads the finished TempZip as ZipFile into the base folder; 0 or the code, logged.
// StatusText: null for an archive of one source folder.
int uploadArchive(TArchiveStep &Step, TRunContext &Ctx, TRunFtp &Ftp, QString *StatusText)
{
    // Completing a large archive can take long enough for the server to drop an idle connection,
    // so the connection is renewed and the base folder entered again before anything is sent.
    if (!Ftp.Ftp->ReConnect(Ftp.FtpBaseDir, true, false) || !Ftp.Ftp->ChangeToDir(Ftp.FtpBaseDir)) {
        Ctx.Log.WriteErrorToLog(FtpRunGroup, rsFtpConnectionLost);
        Ctx.LogMail(QString::fromLatin1(LogErrorPrefix) + rsFtpConnectFailed);
        if (StatusText != nullptr)
            Ctx.State.ErrorText = rsFtpConnectFailed;
        return feError | feFtpConnect;
    }
    int segments = 0;
    qint64 bytes = 0;
    const int code = TFtpFileCopy::UploadZip(*Ftp.Ftp, Step.Ctx, Step.Archive.TempZip, Step.Archive.ZipFile, segments, bytes);
    if (code == 0) {
        // The one archive of the whole run is reported in the short log, the archive of a single
        // source folder only in the long one.
        Ctx.Log.WriteToLog(StatusText != nullptr ? TLogLevel::Short : TLogLevel::Long, Arrow + SafeFormat(rsZipCopiedFtp, Step.Archive.ZipFile)
                                                  + (Ctx.Settings.Verify ? rsAndVerified.text() : QString())
                                                  + uploadInfo(segments, bytes));
        (void)DeleteZipArchive(Step.Archive.TempZip);
        // Runs only after the upload returned 0, so source files are not changed or deleted while
        // their backup exists merely in the temporary folder.
        ApplyPendingSourceActions(Ctx.State, Ctx.Log, Ctx.State.Counters);
        return 0;
    }
    // The archive did not reach the server, so the waiting source changes are dropped; otherwise a
    // later successful upload would apply them too.
    Ctx.State.PendingSourceActions.clear();
    Ctx.MailLine(QString::fromLatin1(LogErrorPrefix) + GetFileErrorMessage(code, Step.Archive.ZipFile));
    Ctx.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + rsErrorWritingFtp.text() + Step.Archive.ZipFile
                              + uploadInfo(segments, bytes));
    // The archive stays in the temporary folder: nothing of this run's backup is lost.
    Ctx.Log.WriteToLog(TLogLevel::Short, QStringLiteral("      => ") + SafeFormat(rsTempSaved, Step.Archive.TempZip));
    // With one archive for the run, a failure is the result of the whole run and goes into the
    // error and status texts. For an archive of one source folder it is counted as an error.
    if (StatusText != nullptr) {
        Ctx.State.ErrorText = rsErrorWritingFtp.text() + Step.Archive.ZipFile;
        *StatusText = rsFailed;
    } else {
        ++Ctx.State.Counters.ErrCount;
    }
    return code;
}

// The greeting, status and features of the server in a verbose log.
void logServerInfo(TRunContext &Ctx, TExtFtp &ftp)
{
    // Leaves before the status command is sent, so a less detailed log costs no extra exchange
    // with the server.
    if (Ctx.Log.CurrentLogMode() != LogLevelVerbose)
        return;
    const QString indent = QStringLiteral("      ");
    // The client keeps the greeting only when it came with 220.
    if (const QString greeting = ftp.Greeting(); !greeting.isEmpty()) {
        Ctx.Log.WriteToLog(TLogLevel::Verbose, Arrow + rsFtpWelcome);
        for (const QString &line : greeting.split(QStringLiteral("\r\n")))
            Ctx.Log.WriteToLog(TLogLevel::Verbose, indent + line);
    }
    const FtpReply status = ftp.Status();
    // Code 500 is the FTP reply for a command the server does not recognise, so such a reply has
    // no status worth logging; neither has code 0.
    if (status.code != 0 && status.code != 500) {
        Ctx.Log.WriteToLog(TLogLevel::Verbose, Arrow + rsFtpStatus);
        Ctx.Log.WriteToLog(TLogLevel::Verbose, indent + rsFtpResponseCode + QString::number(status.code));
        for (const QString &line : status.lines)
            Ctx.Log.WriteToLog(TLogLevel::Verbose, indent + line);
    }
    Ctx.Log.WriteToLog(TLogLevel::Verbose, Arrow + rsFtpFeatures + ftp.CapabilitiesString());
}

// Enters the folder base on the server, below it the command line's backup folder; false
// after the error lines.
bool enterBaseFolder(TRunContext &Ctx, TExtFtp &ftp, QString &base, QString &DisplayPath)
{
    // Both base and DisplayPath are changed in place. The task's own folder must be reached first,
    // since the command line's folder is created below it.
    bool ok = ftp.SetRemoteDir(base);
    if (ok) {
        const QString &buDir = Ctx.Overrides.BuDir;
        if (buDir.isEmpty()) {
            Ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      => ") + rsDirectory.text() + QStringLiteral(": ") + base);
        } else if (IsAbsolutePath(buDir) || buDir.startsWith(u'/')) {
            Ctx.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + rsFtpInvalidDestDir + buDir);
        } else {
            // With base "/backup" and the command line folder "pc1", base becomes "/backup/pc1".
            // It is set before ForceDir so that the log line and the error text name the full
            // folder on failure as well.
            base = withSlash(base) + buDir;
            DisplayPath = withSlash(DisplayPath) + buDir;
            ok = ftp.ForceDir(base);
            if (ok)
                Ctx.Log.WriteToLog(TLogLevel::Verbose, Arrow + rsDirectory.text() + QStringLiteral(": ") + base);
            else
                Ctx.Log.WriteErrorToLog(FtpRunGroup, SafeFormat(rsNoDir, base), rsFtpResponseCode + ftp.LastResponseString(),
                                        QString());
        }
    } else {
        Ctx.MailLine(QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsNoDir, base));
        Ctx.Log.WriteErrorToLog(FtpRunGroup, SafeFormat(rsNoDir, base), rsFtpResponseCode + ftp.LastResponseString(), QString());
    }
    if (!ok)
        Ctx.State.ErrorText = SafeFormat(rsNoDirError, base);
    return ok;
}

} // namespace

// The connection and its stop hook stay local until the base folder has been entered. A return of
// false therefore destroys both, the hook first, and leaves the members of Ftp untouched.
bool ConnectRunFtp(TRunContext &Ctx, TRunFtp &Ftp, QString &DisplayPath)
{
    // A copy, so that passwords typed during the run go into this connection and not into the task
    // settings.
    TFtpParams par = Ctx.Settings.FtpPar;
    const TCertInfos certs = SuiteCertInfos();
    auto ftp = std::make_unique<TExtFtp>(certs.CertDir.isEmpty() ? QString() : certs.CertDir + u'/', certs.RootCertFile,
                                         certs.CertFile, certs.KeyFile, certs.Password.toLatin1());
    // From the connect on: a server that stops answering must not hold a stopped run.
    auto stopHook = std::make_unique<TCancelHook>(Ctx.Control, [f = ftp.get()] { f->Interrupt(); });
    // Uses the temporary folder of the environment when one is set, otherwise the program's own,
    // the same choice that OpenFtpArchive makes.
    ftp->SetTempDir(Ctx.Environment->TempDir.isEmpty() ? GetProgramTempDir() : Ctx.Environment->TempDir);
    if (par.SecureMode >= 1) {
        if (ftp->CanUseTls())
            Ctx.Log.WriteToLog(TLogLevel::Long, Arrow + rsFtpUsingTls);
        else {
            Ctx.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsFtpNoTls, {QStringLiteral(" "), par.Host}));
            Ctx.MailLine(QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsFtpNoTls, {QStringLiteral("\r\n"), par.Host}));
        }
    }
    ftp->SetLogname(GetLogDir() + QStringLiteral("KvFtp.log"));
    ftp->SetParams(par);
    // The callbacks below outlive this function and keep this address, so Ctx has to live as long
    // as the connection.
    TRunContext *r = &Ctx;
    // A quiet run has no one to ask: the connection then takes only a certificate that verifies
    // or was recorded for the server before.
    if (Ctx.State.Prompt) {
        ftp->SetOnConfirmCert([r](const TCerticateInfo &Info) {
            return r->Ui.ConfirmCertificate(CertificateFactsOf(Info, NowDateTime()));
        });
    }
    // An entry passed over is one the run could not act on: an error, as in restore and verify.
    ftp->SetOnListingWarning([r](const QString &Text) {
        r->Log.WriteErrorToLog(TLogLevel::Short, FtpRunGroup, Text);
        ++r->State.Counters.ErrCount;
    });
    // The server password is settled before the proxy password, and the proxy question is skipped
    // when the first one failed. Both come before the connect, so no connection is held open while
    // the user types.
    bool ok = passwordFor(Ctx, rsFtpNeedPassword, par.Host, par.Port, par.Username, par.Password);
    if (ok && par.Proxy.Mode != fpcmNone) {
        ok = passwordFor(Ctx, rsFtpProxyNeedPassword, par.Proxy.Server, par.Proxy.Port, par.Proxy.Username,
                         par.Proxy.Password);
        // Handed over only now because passwordFor may just have filled in the proxy password.
        ftp->SetProxySettings(par.Proxy);
    }
    // Placeholders in the task's folder are replaced before the path is shown or used, so the
    // display and the server see the same folder.
    QString base = ExpandDestPlaceholders(par.Directory, GetSourceVolumeName(Ctx.Task.SourceDirs), Ctx.Settings.BackupCount);
    // The server and its folder: the task's local destination is not where an FTP run goes.
    const QString url = FormatFtpUrl(par, base);
    // When no URL can be formed the plain folder is shown, and an empty folder is shown as the
    // root "/".
    DisplayPath = !url.isEmpty() ? url : base.isEmpty() ? QStringLiteral("/") : base;
    Ctx.Ui.SetDestination(DisplayPath);
    Ctx.Ui.UpdatePrompt(ssNoSrc, QString(), rsFtpTryConnect, 0);
    if (par.Username.isEmpty())
        ftp->SetUsername(QStringLiteral("anonymous"));
    // SetParams ran before the password question, so a typed password has to be passed on
    // separately here.
    ftp->SetPassword(par.Password);
    bool connected = false;
    if (ok) {
        Ctx.Log.WriteToLog(TLogLevel::Long, Arrow + rsFtpTryConnect + QStringLiteral(": ") + GetFtpUrl(par));
        connected = ftp->DoConnect(par.ConnAttempts, par.CertVerify != 0);
    } else {
        // No connection is attempted without the password. This text takes the place of a network
        // error in the log line of the common failure branch below.
        ftp->SetIndyError(QStringLiteral("No password"));
    }
    if (!connected) {
        Ctx.SetExitCode(TExitCode::DestNotFound);
        Ctx.MailLine(QString::fromLatin1(LogErrorPrefix) + rsFtpConnectFailed);
        Ctx.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + rsFtpConnectFailed + QStringLiteral(" (")
                                  + ftp->IndyError() + u')');
        Ctx.State.ErrorText = rsFtpConnectFailed;
        return false;
    }
    // Notes left by a connect that succeeded are logged with the error prefix, but the run
    // continues.
    for (const QString &note : ftp->ConnectNotes())
        Ctx.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + note);
    Ctx.Log.WriteToLog(TLogLevel::Long, Arrow + rsFtpConnected);
    Ctx.Log.WriteToLog(TLogLevel::Long, Arrow + rsUserName.text() + (par.Username.isEmpty() ? QStringLiteral("anonymous") : par.Username));
    logServerInfo(Ctx, *ftp);
    if (!enterBaseFolder(Ctx, *ftp, base, DisplayPath))
        return false;
    // Keeps the folder as the client reports it after the change, not the text built from the
    // task; the later calls return to this path.
    Ftp.FtpBaseDir = ftp->CurrentDir();
    // Moving the pointer does not move the client object, so the raw pointer captured by the stop
    // hook stays valid in its new owner.
    Ftp.Ftp = std::move(ftp);
    Ftp.StopHook = std::move(stopHook);
    return true;
}

// Replaces FtpBaseDir, so the entry folders and archive uploads that follow land in the subfolder.
// It has to run before the first entry folder is entered, and a second call would go one level
// deeper, below the first Name.
bool EnterFtpBaseSubfolder(TRunContext &Ctx, TRunFtp &Ftp, const QString &Name)
{
    const QString folder = withSlash(Ftp.FtpBaseDir) + Name;
    // The tests stop at the first failure: a missing connection is noticed before it is used, and
    // ForceDir runs only once the base folder is current.
    if (!Ftp.Ftp || !Ftp.Ftp->ReConnect(Ftp.FtpBaseDir, true, false) || !Ftp.Ftp->ChangeToDir(Ftp.FtpBaseDir)
        || !Ftp.Ftp->ForceDir(folder)) {
        const QString text = SafeFormat(rsNoDir, folder);
        Ctx.MailLine(QString::fromLatin1(LogErrorPrefix) + text);
        Ctx.Log.WriteErrorToLog(FtpRunGroup, text, Ftp.Ftp ? Ftp.Ftp->IndyError() : QString(), QString());
        Ctx.State.ErrorText = SafeFormat(rsNoDirError, folder);
        Ctx.SetExitCode(TExitCode::DestNotFound);
        return false;
    }
    Ftp.FtpBaseDir = Ftp.Ftp->CurrentDir();
    return true;
}

// Needs an open connection, as Ftp.Ftp is used without a test. A failure is counted as an error
// and leaves the exit code alone, unlike a failure of the base folder.
bool EnterFtpEntryFolder(TRunContext &Ctx, TRunFtp &Ftp, const QString &Rel)
{
    // Turns a Windows style relative path into a server path. "\docs\2024\" becomes "/docs/2024/",
    // then "docs/2024", and below the base "/backup" the result is "/backup/docs/2024". Without
    // the trimming a leading slash would be doubled in the joined path.
    QString rel = Rel;
    rel.replace(u'\\', u'/');
    while (rel.startsWith(u'/'))
        rel.remove(0, 1);
    while (rel.endsWith(u'/'))
        rel.chop(1);
    // An empty or slash-only Rel makes the base folder itself the entry folder.
    Ftp.FtpDir = rel.isEmpty() ? Ftp.FtpBaseDir : withSlash(Ftp.FtpBaseDir) + rel;
    if (!Ftp.Ftp->ReConnect(Ftp.FtpBaseDir, true, false) || !Ftp.Ftp->ForceDir(Ftp.FtpDir)) {
        Ctx.Log.WriteErrorToLog(FtpRunGroup, rsErrorChangingDir.text() + Ftp.FtpDir, Ftp.Ftp->IndyError(), QString());
        ++Ctx.State.Counters.ErrCount;
        return false;
    }
    // The folder reported by the client replaces the composed one, and the later steps for this
    // entry use it.
    Ftp.FtpDir = Ftp.Ftp->CurrentDir();
    Ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ") + SafeFormat(rsFtpCurrentDir, Ftp.FtpDir));
    return true;
}

// Relies on the FtpDir set by EnterFtpEntryFolder. When that equals the base folder, the clearing
// applies to the base folder itself.
bool ClearFtpEntryFolder(TRunContext &Ctx, TRunFtp &Ftp, int &Deleted)
{
    Deleted = 0;
    Ctx.Ui.SetStepStyle(npsContinuous);
    // The base folder is entered first so that the connection does not stand inside the tree being
    // deleted. ForceDir then makes the entry folder available again for the walk; it is not tried
    // when the deletion failed.
    const bool ok = Ftp.Ftp->ChangeToDir(Ftp.FtpBaseDir) && Ftp.Ftp->DeleteTree(Ftp.FtpDir, false, Deleted)
                    && Ftp.Ftp->ForceDir(Ftp.FtpDir);
    Ctx.Ui.SetStepStyle(npsNormal);
    return ok;
}

void FinishFtpEntryFolder(const RunPlan &Plan, TRunContext &Ctx, TRunFtp &Ftp)
{
    // A simulated run must change nothing on the server, so it stops before the deletion.
    if (!Ftp.Ftp || Plan.Simulated)
        return;
    // Empty folders are removed only for layouts numbered below dmOneZip, and only while the
    // connection is up.
    if (Ctx.Settings.EmptyDirs && Ctx.Settings.DestMode < dmOneZip && Ftp.Ftp->Connected()) {
        Ctx.Ui.UpdatePrompt(ssNoSrc, QString(), rsDeletingEmpty, 0);
        Ctx.Ui.SetStepStyle(npsContinuous);
        Ctx.Log.WriteToLog(TLogLevel::Long, Arrow + rsDeletingEmpty.text());
        int count = 0;
        // The callback lets the deletion end early once the run has been stopped or broken.
        TRunContext *r = &Ctx;
        (void)Ftp.Ftp->ChangeToDir(Ftp.FtpDir);
        (void)Ftp.Ftp->DeleteEmptyDirs(QString(), false, count, [r] { return r->BuStatus() != bsOK; });
        Ctx.Ui.SetStepStyle(npsNormal);
        Ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ")
                                  + FormatPlural(rsNoDirDeleted, rsOneDirDeleted, rsDirsDeleted, count));
    }
    (void)Ftp.Ftp->ChangeToDir(Ftp.FtpBaseDir);
}

bool SyncFtpEntryFolder(TRunContext &Ctx, TRunFtp &Ftp, TDestSync &Sync, const QString &SrcDir, const QString &Dest,
                        int &Deleted, int &Examined, TExtensionList &Entry)
{
    // ConnectionLost is asked after the sync has run. Setting bsBroken makes the later archive
    // steps discard their work, while the sync's own result is returned unchanged.
    const bool result = Sync.SyncFtpDest(*Ftp.Ftp, SrcDir, Dest, QString(), Ftp.FtpDir, false, Deleted, Examined, Entry);
    // A stop shuts the connection down: that is the stop, not a lost connection.
    if (Sync.ConnectionLost() && !Ftp.Ftp->Interrupted())
        Ctx.State.BuStatus = bsBroken;
    return result;
}

bool OpenFtpArchive(TArchiveStep &Step, const QString &BaseFolder, const QString &ArchiveName)
{
    TBackupRunContext &Ctx = Step.Ctx;
    TBackupRunState &st = Ctx.State;
    const TProgramEnvironment &environment = *Ctx.Program.Environment;
    const QString tmp = environment.TempDir.isEmpty() ? GetProgramTempDir() : environment.TempDir;
    Step.Archive.ZipFile = ArchiveName;
    Step.Archive.TempZip = TempArchiveName(tmp);
    try {
        // Held by a unique_ptr during the setup, so an exception from one of the setters frees the
        // archive. The file access of the step is used when there is one, otherwise the default.
        auto zip = std::make_unique<TZipWrite>(Step.Archive.TempZip, BaseFolder, Ctx.Settings.MaxZipSize, st.ActPwd,
                                               RunAesKeyMode(Ctx.Settings, Ctx.State.ActPwd), Ctx.Settings.TaskBufferSize,
                                               Step.Archive.ZipIo ? *Step.Archive.ZipIo : defaultFileIo());
        zip->SetTempDir(environment.TempDir);
        zip->setIsTemp(true);
        zip->SetEncryptNames(Ctx.Settings.EncryptFilenames);
        zip->setResetArchiveBit(Ctx.Settings.NoArchive);
        // Ownership passes to the run state only when the setup is complete.
        st.ZipArchive = zip.release();
    } catch (const EZipError &e) {
        // Tells FinishFtpOneZip that the missing archive is a failure and not just a run without
        // one.
        st.ZipFailed = true;
        Ctx.Log.WriteErrorToLog(FtpRunGroup, GetFileErrorMessage(e.ZipError(), Step.Archive.TempZip), e.SysErrorMsg(), QString());
        return false;
    }
    Step.Waits().SetZipArchive(st.ZipArchive);
    Ctx.Ui.SetDestination(withSlash(st.BaseDir) + ArchiveName + Step.Plan.ModeLabel);
    return true;
}

void FinishFtpZipRootDir(TArchiveStep &Step, TRunContext &Ctx, TRunFtp &Ftp)
{
    // No archive was opened for this source folder, so there is nothing to finish.
    if (Ctx.State.ZipArchive == nullptr)
        return;
    // A stopped or broken run must not replace the archive on the server with a partial one, so
    // the archive is given up first and its temporary file deleted after that.
    if (Ctx.BuStatus() != bsOK) {
        AbandonArchive(Step);
        (void)DeleteZipArchive(Step.Archive.TempZip);
        return;
    }
    bool empty = false;
    const int code = ftpCompleteArchive(Step, Step.Archive.ZipFile, empty);
    // Freed on success and on failure alike, before the temporary file is deleted or uploaded, so
    // that no writer is left on it.
    ftpFreeArchive(Step);
    if (code != 0) {
        (void)DeleteZipArchive(Step.Archive.TempZip);
        Ctx.MailLine(QString::fromLatin1(LogErrorPrefix) + GetFileErrorMessage(code, Step.Archive.ZipFile));
        ++Ctx.State.Counters.ErrCount;
        // Dropped because the archive that should hold these sources was not completed.
        Ctx.State.PendingSourceActions.clear();
        return;
    }
    (void)uploadArchive(Step, Ctx, Ftp, nullptr);
}

void FinishFtpOneZip(TArchiveStep &Step, TRunContext &Ctx, TRunFtp &Ftp, QString &StatusText)
{
    TBackupRunState &st = Ctx.State;
    if (Ctx.BuStatus() != bsOK) {
        if (st.ZipArchive != nullptr) {
            AbandonArchive(Step);
            (void)DeleteZipArchive(Step.Archive.TempZip);
            Ctx.Log.WriteErrorToLog(FtpRunGroup, SafeFormat(rsZipNotCreated, Step.Archive.ZipFile));
        }
        return;
    }
    // Without an archive the run ends here, with an error text only when opening one had failed.
    if (st.ZipArchive == nullptr) {
        if (st.ZipFailed)
            st.ErrorText = rsErrorWritingZip;
        return;
    }
    bool empty = false;
    // An archive already marked as failed is not completed; it goes straight to the cleanup below
    // with a write error.
    const int code = st.ZipFailed ? feError | feWrite : ftpCompleteArchive(Step, Step.Archive.ZipFile, empty);
    ftpFreeArchive(Step);
    if (code != 0) {
        st.ErrorText = rsErrorWritingZip;
        (void)DeleteZipArchive(Step.Archive.TempZip);
        Ctx.Log.WriteErrorToLog(FtpRunGroup, SafeFormat(rsZipNotCreated, Step.Archive.ZipFile));
        st.PendingSourceActions.clear();
        return;
    }
    // With EmptyDirs set, an archive without content is deleted locally and not uploaded.
    if (empty && Ctx.Settings.EmptyDirs) {
        (void)DeleteZipArchive(Step.Archive.TempZip);
        return;
    }
    (void)uploadArchive(Step, Ctx, Ftp, &StatusText);
}

// Stores the eight bytes of the time value in little-endian order whatever the machine, so
// ReadFtpTimeStampFile can restore it elsewhere. The bit pattern 0x0102030405060708 is written as
// 08 07 06 05 04 03 02 01.
void WriteFtpTimeStampFile(TExtFtp &Ftp, TDateTime Time)
{
    quint64 bits = 0;
    // The copy moves the raw bits without conversion, which works only while both types have the
    // same size.
    static_assert(sizeof bits == sizeof Time);
    std::memcpy(&bits, &Time, sizeof bits);
    QByteArray data(8, '\0');
    qToLittleEndian(bits, data.data());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return;
    // Up under a temporary name and renamed: a broken upload keeps the previous time.
    const QString name = QString::fromLatin1(TimeStampFileName);
    // Only after a complete upload is the old file deleted to free its name for the rename. If the
    // rename then fails, the file is missing and the reader returns 0.
    if (Ftp.Flush(buffer, FtpTempName(name), false) != 0)
        return;
    (void)Ftp.DeleteExistingFile(name);
    (void)Ftp.RenameFile(FtpTempName(name), name, true);
}

// Returns 0 for a missing file, a failed download and a file shorter than eight bytes, so a caller
// cannot tell these cases apart. Bytes after the eighth are ignored.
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

// Constructor and destructor are defined here because the header only declares the classes held by
// the unique_ptr members, and deleting them needs the full types.
TRunFtp::TRunFtp() = default;
TRunFtp::~TRunFtp() = default;

void CloseRunFtp(TRunFtp &Ftp)
{
    // The connection is null when ConnectRunFtp did not succeed, so closing is harmless then.
    if (!Ftp.Ftp)
        return;
    // The walk's side is freed while the main connection still exists. The connection object
    // itself stays until TRunFtp is destroyed.
    Ftp.FtpSide.reset();
    Ftp.Ftp->Disconnect();
    // Comes after the disconnect, so the log file is still switched on while the connection
    // closes.
    Ftp.Ftp->SetWriteLogFile(false);
}

} // namespace kv
