#include "transfer/net/Tls.h"

#include "transfer/net/SslLib.h"
#include "transfer/net/TlsSupport.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace kv::net {

namespace {

// Hands the pass phrase of an encrypted client key to OpenSSL.
int passphraseCallback(char *buffer, int size, int /*rwflag*/, void *userdata)
{
    const auto *passphrase = static_cast<const QByteArray *>(userdata);
    if (!passphrase || size <= 0)
        return 0;
    const int length = std::min<int>(size, int(passphrase->size()));
    std::memcpy(buffer, passphrase->constData(), std::size_t(length));
    return length;
}

} // namespace

QString openSslErrors(const SslLib *lib)
{
    QStringList texts;
    while (const unsigned long code = lib->ERR_get_error()) {
        char text[256];
        lib->ERR_error_string_n(code, text, sizeof text);
        texts << QString::fromLatin1(text);
    }
    return texts.join(QLatin1String("; "));
}

QString fingerprintText(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

std::shared_ptr<TlsContext> TlsContext::create(const TlsOptions &options, QString *error)
{
    const SslLib *lib = loadSslLib();
    if (!lib) {
        *error = sslLibError();
        return {};
    }
    lib->ERR_clear_error();
    std::shared_ptr<TlsContext> context(new TlsContext);
    context->m_options = options;
    SSL_CTX *ctx = lib->SSL_CTX_new(lib->TLS_client_method());
    if (!ctx) {
        *error = QStringLiteral("Could not create a TLS context: %1").arg(openSslErrors(lib));
        return {};
    }
    context->m_context = ctx;
    lib->SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // A server that closes without close-notify ends the stream like one that sends it: FTP
    // servers do so after a download. Uploads end with our own close-notify (TcpSocket::close).
    lib->SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
    // Non-blocking writes may return part of a buffer and retry from another address.
    lib->SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
                      nullptr);
    // The chain is always verified; the socket reads the result after the handshake and fails
    // or reports as the context's CertificateCheck says, with the same words in both cases.
    lib->SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (lib->SSL_CTX_set_default_verify_paths(ctx) != 1)
        lib->ERR_clear_error();   // no system store: every certificate then fails to verify
    if (!options.extraAuthoritiesFile.isEmpty()
        && lib->SSL_CTX_load_verify_locations(ctx, QFile::encodeName(options.extraAuthoritiesFile).constData(),
                                              nullptr) != 1) {
        *error = QStringLiteral("Could not read the certificate authorities in %1: %2")
                     .arg(options.extraAuthoritiesFile, openSslErrors(lib));
        return {};
    }
    if (!options.certificateFile.isEmpty()) {
        lib->SSL_CTX_set_default_passwd_cb(ctx, passphraseCallback);
        lib->SSL_CTX_set_default_passwd_cb_userdata(ctx, &context->m_options.privateKeyPassphrase);
        const QString keyFile = options.privateKeyFile.isEmpty() ? options.certificateFile : options.privateKeyFile;
        if (lib->SSL_CTX_use_certificate_chain_file(ctx, QFile::encodeName(options.certificateFile).constData()) != 1) {
            *error = QStringLiteral("Could not read the client certificate %1: %2")
                         .arg(options.certificateFile, openSslErrors(lib));
            return {};
        }
        if (lib->SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM) != 1
            || lib->SSL_CTX_check_private_key(ctx) != 1) {
            *error = QStringLiteral("Could not use the private key %1: %2").arg(keyFile, openSslErrors(lib));
            return {};
        }
    }
    return context;
}

TlsContext::~TlsContext()
{
    if (m_context)
        loadSslLib()->SSL_CTX_free(static_cast<SSL_CTX *>(m_context));
}

} // namespace kv::net
