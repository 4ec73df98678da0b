/*
 * Raises the contrast of a text colour against its background by blending it toward black or
 * white. Both colours are reduced to a relative luminance, and the ratio of those two decides
 * after each blend whether to go on.
 */
#include "ui/widgets/TextContrast.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

double relativeLuminance(const QColor &AColor)
{
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(AColor.redF()) + 0.7152 * linear(AColor.greenF()) + 0.0722 * linear(AColor.blueF());
}

} // namespace

double ContrastRatio(const QColor &A, const QColor &B)
{
    const double a = relativeLuminance(A), b = relativeLuminance(B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableTextColor(const QColor &AColor, const QColor &ABackground, double AMinimum)
{
    // Black reaches 4.5 on a background above luminance 0.175, white on one below it.
    const QColor toward = relativeLuminance(ABackground) > 0.175 ? QColor(Qt::black) : QColor(Qt::white);
    QColor color = AColor;
    // Each step blends from AColor itself, not from the previous result, so the share of black or
    // white grows evenly by 5 %. Step 20 gives pure black or white, which ends the search even
    // when AMinimum is out of reach.
    for (int step = 1; step <= 20 && ContrastRatio(color, ABackground) < AMinimum; ++step) {
        const double t = step / 20.0;
        color = QColor::fromRgbF(float(AColor.redF() * (1 - t) + toward.redF() * t),
                                 float(AColor.greenF() * (1 - t) + toward.greenF() * t),
                                 float(AColor.blueF() * (1 - t) + toward.blueF() * t));
    }
    return color;
}

} // namespace kv
