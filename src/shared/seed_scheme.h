#pragma once

#include <QRgb>

// Perceptual colour maths behind the light colour scheme: the HCT colour space
// (hue and chroma of CAM16 under standard viewing conditions, tone = CIE L*)
// and tonal palettes that keep a hue and chroma while the tone varies.
namespace seed_scheme {

struct Hct {
    double hue = 0;    // degrees, [0, 360)
    double chroma = 0; // CAM16 chroma
    double tone = 0;   // L*, [0, 100]
};

// The HCT coordinates of an sRGB colour.
Hct hctFromArgb(QRgb argb);

// The sRGB colour closest to the given hue and tone with at most the given
// chroma (chroma is reduced until the colour fits into sRGB).
QRgb argbFromHct(double hue, double chroma, double tone);

double lstarFromArgb(QRgb argb);

// One hue and chroma at every tone.
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : _hue(hue), _chroma(chroma) {}
    QRgb tone(double tone) const { return argbFromHct(_hue, _chroma, tone); }
    double hue() const { return _hue; }
    double chroma() const { return _chroma; }

private:
    double _hue;
    double _chroma;
};

// The six palettes of the "tonal spot" scheme for a seed colour.
struct TonalSpotPalettes {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;
};

TonalSpotPalettes tonalSpotPalettes(QRgb seed);

} // namespace seed_scheme
