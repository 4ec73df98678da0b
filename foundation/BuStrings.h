#pragma once
// The main program's table of translatable texts. Each entry is a named resource text holding
// its English source; it is translated when it is read, through the translator that the
// language start-up installs (identity until then). Units add their texts here as they need
// them.
#include <QString>

namespace kv {

// Translates an English source text of the string table; must not throw.
using ResStringTranslator = QString (*)(const char *source);

// Installs the translator of the string table; nullptr restores the identity.
void setResStringTranslator(ResStringTranslator translator);

// One entry of the string table: an English source text, translated on every read so that a
// change of language at run time takes effect at once.
class ResString {
public:
    constexpr explicit ResString(const char *source) : m_source(source) {}
    constexpr const char *source() const { return m_source; }
    QString text() const;
    operator QString() const { return text(); }

private:
    const char *m_source;
};

namespace BuStrings {

// Help file in the program folder; a translation may name one of its own language.
inline constexpr ResString rsHelpFileName{"kve-help.chm"};

// First entry of the language list.
inline constexpr ResString rsSystemDefault{"&System default"};

// Put in front of version numbers.
inline constexpr ResString rsVersion{"Version"};

// Owner, addresses and credits of the about texts.
inline constexpr ResString rsOwnerName{"The Kelvane developers"};
inline constexpr ResString rsOwnerAddress{"https://kelvane.org"};
inline constexpr ResString rsHomePage{"https://kelvane.org"};
inline constexpr ResString rsDownloadPage{"https://kelvane.org/download"};
inline constexpr ResString rsDonationPage{"https://kelvane.org/donate"};
inline constexpr ResString rsChangeLogName{"changelog-e.txt"};
inline constexpr ResString rsAcknowledgements{
    "Kelvane uses Qt, zlib, PCRE2 and OpenSSL. Thanks to their authors."};

} // namespace BuStrings

} // namespace kv
