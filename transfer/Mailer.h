#pragma once
// TmMailer: sends one mail at a time over SMTP: a text body (plain, HTML or UTF-8), attached
// files, extra header lines, optional TLS and authentication, and a communication log. The
// suite's mailer: its property, event and enumeration names are the suite's.
//
// Send never throws: every failure becomes an entry of ErrorList, and Send answers whether the
// list stayed empty.
//
// Linux mapping and changes to the suite's mailer:
// - TLS needs no certificate files of the program: libssl is loaded on the first TLS send, the
//   server certificate is checked against the system's authorities and the host name, and
//   AcceptUnverifiedCertificate (a program setting) lets a self-signed relay through with a log
//   line. A client certificate is used only when ClientCertificate is set.
// - "required" and "implicit" fail when TLS cannot be established; credentials never go in clear
//   there. "If available" against a server without STARTTLS logs in only with CRAM-MD5 or
//   CRAM-SHA1 and leaves a line in Warnings, or sends no password and fails. The communication
//   log masks AUTH exchanges.
// - Text parts and text attachments that are not short-lined 7-bit text go as quoted-printable
//   or base64; attachments arrive byte for byte.
// - The message measured for OnBeginSend is written to a unique name ("SendMail-XXXXXX.tmp") in
//   TempDir, and sent from there.
#include "transfer/MailData.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kv {

class SmtpClient;
class SmtpLogFile;

enum TContentType : std::uint8_t { ctAscii, ctHtml, ctUtf8 };
enum TSendErrorType : std::uint8_t { seUnknown, seSmtp, seFailedRecipient, seNoSecure };
enum TMailPriority : std::uint8_t { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };
// Direction of a transfer in the progress events: only writing counts for the mail report.
enum TWorkMode : std::uint8_t { wmRead, wmWrite };

struct TSendError {
    TSendErrorType ErrType = seUnknown;
    QString ErrMsg;
};
using TSendErrors = QList<TSendError>;

struct TMailAddress {
    QString Name;
    QString Address;
};
using TMailAddresses = QList<TMailAddress>;

// The addresses of a comma-separated text: "a@b.org, Name <c@d.org>, \"Doe, J.\" <e@f.org>".
// Empty entries are dropped.
[[nodiscard]] TMailAddresses ParseMailAddresses(const QString &Text);

// The files to attach: each line a file name, optionally followed by "|" and a content type
// ("|zip" gives application/zip, a type with "/" is used as it is, none: by the extension).
class TAttachement {
public:
    QStringList AttachedFiles;
    void Clear() { AttachedFiles.clear(); }
};

inline constexpr char SendErrorUnknownText[] =
    "Unknown or other error: Can not determine owner, other error, or the error can not be revealed.";
inline constexpr char SendErrorNoSecureText[] = "Error creating SSL session.";

class TmMailer {
public:
    TmMailer();
    ~TmMailer();
    TmMailer(const TmMailer &) = delete;
    TmMailer &operator=(const TmMailer &) = delete;

    [[nodiscard]] QString About() const;

    // ---- Properties: kept between sends; callers clear what they do not want again ----
    QStringList Body;
    QStringList HTMLBody;
    TAttachement Attachments;
    QString Host;
    int Port = 25;
    QString UserId;
    QString Password;
    QString HeloName;                 // default: this machine's host name
    TMailPriority Priority = mpNormal;
    TMailAddress From;
    TMailAddresses Recipients;
    TMailAddresses CCList;
    TMailAddresses BCCList;
    QString Subject;
    TContentType ContentType = ctAscii;
    bool ContinueOnFailedRecipient = false;
    bool AcceptUnverifiedCertificate = false;
    QString KnownServersFile;         // pins accepted unverified certificates; empty: KnownServersFiles.h
    QString ClientCertificate;        // PEM; empty: none
    QString ClientKey;
    QByteArray KeyPassphrase;
    QString TempDir;                  // folder of the measured message; empty: the system's
    int ConnectTimeout = 30000;       // ms
    int ReadTimeout = 30000;          // ms

    void SetSecureTransfer(TSecTransfer Value) { m_secure = Value; }
    [[nodiscard]] const TSendErrors &ErrorList() const { return m_errors; }
    // Lines the caller's log should warn with after Send, also when it succeeded: a login
    // without the TLS that "if available" asked for.
    [[nodiscard]] const QStringList &Warnings() const { return m_warnings; }
    [[nodiscard]] QString Logname() const { return m_logName; }
    void SetLogname(const QString &Value);
    // True opens the log for appending (a separator line first), false closes it.
    void SetWriteLogFile(bool Value);

    // ---- Events ----
    std::function<void()> OnConnected;
    std::function<void()> OnDisconnected;
    std::function<void(TWorkMode AWorkMode, qint64 AWorkCount)> OnSending;
    std::function<void(TWorkMode AWorkMode, qint64 AWorkCountMax)> OnBeginSend;
    std::function<void(TWorkMode AWorkMode)> OnEndSend;
    // Asked for the pass phrase of the client key; without it KeyPassphrase is used.
    std::function<void(QByteArray &APassword)> OnSSLPassword;

    void ClearBody() { Body.clear(); }
    void AddToBody(const QString &AText) { Body << AText; }
    void ClearExtraHeaders() { m_extraHeaders.clear(); }
    // Sets the header line fId to fContents (replacing a line of that name); empty removes it.
    void AddExtraHeader(const QString &fId, const QString &fContents);

    // Builds the message and delivers it; true when ErrorList stays empty.
    bool Send();
    // From any thread: the send under way, and every later one, gives its connection up at once
    // and fails (a stop request while the server does not answer).
    void Abort();
    // Builds the message and writes it to AFilename (RFC 5322 form, as an .eml file); false on
    // any failure, ErrorList unchanged.
    bool SaveToFile(const QString &AFilename);

private:
    bool buildMessage(QIODevice &Device, QString &Error) const;
    void addError(TSendErrorType Type, const QString &Text);
    void logStatus(const QString &Text);

    TSecTransfer m_secure = stNone;
    TSendErrors m_errors;
    QStringList m_warnings;
    QList<QPair<QString, QString>> m_extraHeaders;
    QString m_logName;
    std::unique_ptr<SmtpLogFile> m_log;
    // The client of the send under way, for Abort() from another thread.
    std::mutex m_clientMutex;
    SmtpClient *m_client = nullptr;
    std::atomic<bool> m_aborted{false};
};

} // namespace kv
