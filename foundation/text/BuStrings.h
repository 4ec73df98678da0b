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
// change of language at run time takes effect at once. An empty entry stays empty (a catalogue
// would answer an empty message id with its header).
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

// Owner and web addresses of the about texts and the help menu. No owner or address has been
// given to the product, so these stay empty: callers leave out a line or menu item whose text is
// empty rather than show an address nobody answers at.
inline constexpr ResString rsOwnerName{""};
inline constexpr ResString rsOwnerAddress{""};
inline constexpr ResString rsHomePage{""};
inline constexpr ResString rsDownloadPage{""};
inline constexpr ResString rsDonationPage{""};
// Change-history file in the program folder; a translation may name one of its own language.
inline constexpr ResString rsChangeLogName{"changelog-e.txt"};
// The acknowledgements of the libraries used ("References").
inline constexpr ResString rsAcknowledgements{
    "Kelvane uses Qt, zlib, PCRE2 and OpenSSL. Thanks to their authors."};

} // namespace BuStrings

} // namespace kv
