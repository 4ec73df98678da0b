#pragma once
// Rates a password from 0 to 99 by its character classes, digits and symbols inside it, repeated
// characters, runs of one class and sequences of three letters, digits or symbols. Blanks do not
// count and do not break runs. Stateless and reentrant.
#include <QString>

namespace kv {

[[nodiscard]] int GetPasswordStrength(const QString &Password);

} // namespace kv
