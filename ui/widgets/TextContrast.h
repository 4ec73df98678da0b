#pragma once
// Text colours that stay readable on the background of the active look (light or dark).
#include <QColor>

namespace kv {

// The contrast ratio of two colours as WCAG 2 defines it: (L1 + 0.05) / (L2 + 0.05) of their
// relative luminances, the lighter first; 1 to 21.
[[nodiscard]] double ContrastRatio(const QColor &A, const QColor &B);
// The colour of a status text (green, blue, red ...) made readable on ABackground: AColor when its
// contrast reaches AMinimum, else AColor mixed step by step with black on a light background or
// with white on a dark one until it does. The hue stays, so red still reads as red.
[[nodiscard]] QColor ReadableTextColor(const QColor &AColor, const QColor &ABackground, double AMinimum = 4.5);

} // namespace kv
