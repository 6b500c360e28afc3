/*
 * Turns a seed colour into tonal palettes through HCT: hue and chroma from the CAM16 model under
 * one fixed set of viewing conditions, tone as CIE L*. hctFromArgb goes forward through linear RGB
 * and Cam16::fromArgb. argbFromHct goes back by bisecting chroma in its own loop and CAM16
 * lightness J in findCamByJ, rendering each candidate to clipped sRGB and measuring it again. The
 * viewing conditions are computed once on first use and shared by every conversion.
 * tonalSpotPalettes builds six palettes from the seed's hue, each with a fixed chroma.
 */
#include "shared/seed_scheme.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace seed_scheme {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Wraps into [0, 360): fmod keeps the sign of its argument, so -30 stays -30 and then becomes 330,
// while 725 becomes 5.
double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0) {
        degrees += 360.0;
    }
    return degrees;
}

// Zero maps to zero, so a zero adapted component stays zero in fromArgb and in toArgb's unadapt.
double signum(double v) { return v < 0 ? -1.0 : (v > 0 ? 1.0 : 0.0); }

double lerp(double a, double b, double t) { return (1.0 - t) * a + t * b; }

// sRGB component (0..255) to linear RGB (0..100).
double linearized(int component) {
    const double normalized = component / 255.0;
    // Linear segment below the threshold, power curve above it; e.g. component 128 gives 0.502, so
    // ((0.502 + 0.055) / 1.055)^2.4 * 100 ≈ 21.6.
    if (normalized <= 0.040449936) {
        return normalized / 12.92 * 100.0;
    }
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// Linear RGB (0..100) to an sRGB component (0..255).
int delinearized(double component) {
    const double normalized = component / 100.0;
    double v;
    if (normalized <= 0.0031308) {
        v = normalized * 12.92;
    } else {
        v = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    }
    // Rounding then clamping turns negative or above-100 linear values from argbFromXyz into 0 or
    // 255 instead of wrapping.
    return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255);
}

double labF(double t) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    if (t > e) {
        return std::cbrt(t);
    }
    return (kappa * t + 16.0) / 116.0;
}

// Inverse of labF: both switch branches at the same threshold, labF on t and this one on the cube
// of its input.
double labInvf(double ft) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    if (ft3 > e) {
        return ft3;
    }
    return (116.0 * ft - 16.0) / kappa;
}

// L* to luminance Y on 0..100; e.g. L* 50 gives (66/116)^3 * 100 ≈ 18.42.
double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }

QRgb argbFromLinrgbComponents(double r, double g, double b) {
    return qRgb(delinearized(r), delinearized(g), delinearized(b));
}

QRgb argbFromXyz(double x, double y, double z) {
    const double r = 3.2413774792388685 * x - 1.5376652402851851 * y - 0.49885366846268053 * z;
    const double g = -0.9691452513005321 * x + 1.8758853451067872 * y + 0.04156585616912061 * z;
    const double b = 0.05562093689691305 * x - 0.20395524564742123 * y + 1.0571799111220335 * z;
    return argbFromLinrgbComponents(r, g, b);
}

// A grey of the given L*, with equal channels; used when no chromatic colour is asked for or
// found.
QRgb argbFromLstar(double lstar) {
    const int c = delinearized(yFromLstar(lstar));
    return qRgb(c, c, c);
}

// Constants of the fixed viewing conditions read by fromArgb, fromJch and toArgb; rgbD holds the
// per-channel adaptation factors.
struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc, fl, fLRoot, z;
    double rgbD[3];
};

ViewingConditions makeDefaultViewingConditions() {
    const double whitePoint[3] = {95.047, 100.0, 108.883};
    // Taken from mid-grey: Y at L* 50 (≈ 18.42) times 200/pi, over 100, gives ≈ 11.73.
    const double adaptingLuminance = 200.0 / kPi * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0;
    const double surround = 2.0;

    const double rW = whitePoint[0] * 0.401288 + whitePoint[1] * 0.650173 + whitePoint[2] * -0.051461;
    const double gW = whitePoint[0] * -0.250268 + whitePoint[1] * 1.204414 + whitePoint[2] * 0.045854;
    const double bW = whitePoint[0] * -0.002079 + whitePoint[1] * 0.048952 + whitePoint[2] * 0.953127;

    // Surround 2.0 gives f = 1.0, so c takes the first branch, lerp(0.59, 0.69, 1.0) = 0.69, and
    // nc is 1.0.
    const double f = 0.8 + surround / 10.0;
    const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    // Clamped so the factors below mix between no adaptation and full adaptation to the white
    // point; here d ≈ 0.845.
    d = std::clamp(d, 0.0, 1.0);
    const double nc = f;
    ViewingConditions vc{};
    vc.rgbD[0] = d * (100.0 / rW) + 1.0 - d;
    vc.rgbD[1] = d * (100.0 / gW) + 1.0 - d;
    vc.rgbD[2] = d * (100.0 / bW) + 1.0 - d;
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    // Background luminance relative to white: 18.42 / 100 ≈ 0.184.
    const double n = yFromLstar(backgroundLstar) / whitePoint[1];
    const double z = 1.48 + std::sqrt(n);
    const double nbb = 0.725 / std::pow(n, 0.2);
    const double rgbAFactors[3] = {
        std::pow(fl * vc.rgbD[0] * rW / 100.0, 0.42),
        std::pow(fl * vc.rgbD[1] * gW / 100.0, 0.42),
        std::pow(fl * vc.rgbD[2] * bW / 100.0, 0.42),
    };
    double rgbA[3];
    for (int i = 0; i < 3; ++i) {
        rgbA[i] = 400.0 * rgbAFactors[i] / (rgbAFactors[i] + 27.13);
    }
    vc.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    vc.n = n;
    vc.nbb = nbb;
    vc.ncb = nbb;
    vc.c = c;
    vc.nc = nc;
    vc.fl = fl;
    vc.fLRoot = std::pow(fl, 0.25);
    vc.z = z;
    return vc;
}

const ViewingConditions &viewingConditions() {
    // Built on first call only; every conversion in this file assumes these same conditions.
    static const ViewingConditions vc = makeDefaultViewingConditions();
    return vc;
}

// hue is in degrees; toArgb reads hue, chroma and j, while distance reads only jstar, astar and
// bstar.
struct Cam16 {
    double hue, chroma, j, jstar, astar, bstar;

    // Builds a colour from J, chroma and hue without going through RGB, so it may lie outside sRGB
    // until toArgb clips it.
    static Cam16 fromJch(double j, double c, double h) {
        const ViewingConditions &vc = viewingConditions();
        const double m = c * vc.fLRoot;
        const double hueRadians = h * kPi / 180.0;
        const double jstar = (1.0 + 100.0 * 0.007) * j / (1.0 + 0.007 * j);
        const double mstar = 1.0 / 0.0228 * std::log1p(0.0228 * m);
        return Cam16{h, c, j, jstar, mstar * std::cos(hueRadians), mstar * std::sin(hueRadians)};
    }

    static Cam16 fromArgb(QRgb argb) {
        const ViewingConditions &vc = viewingConditions();
        const double redL = linearized(qRed(argb));
        const double greenL = linearized(qGreen(argb));
        const double blueL = linearized(qBlue(argb));
        const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
        const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
        const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;

        const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
        const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
        const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;

        const double rD = vc.rgbD[0] * rC;
        const double gD = vc.rgbD[1] * gC;
        const double bD = vc.rgbD[2] * bC;

        // abs and signum keep the compression odd-symmetric, so a negative adapted component,
        // possible for saturated colours, never reaches pow as a negative base.
        const double rAF = std::pow(vc.fl * std::abs(rD) / 100.0, 0.42);
        const double gAF = std::pow(vc.fl * std::abs(gD) / 100.0, 0.42);
        const double bAF = std::pow(vc.fl * std::abs(bD) / 100.0, 0.42);
        const double rA = signum(rD) * 400.0 * rAF / (rAF + 27.13);
        const double gA = signum(gD) * 400.0 * gAF / (gAF + 27.13);
        const double bA = signum(bD) * 400.0 * bAF / (bAF + 27.13);

        const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
        const double b = (rA + gA - 2.0 * bA) / 9.0;
        const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
        const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

        const double atanDegrees = std::atan2(b, a) * 180.0 / kPi;
        const double hue = sanitizeDegrees(atanDegrees);
        const double hueRadians = hue * kPi / 180.0;

        const double ac = p2 * vc.nbb;
        const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
        const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
        const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
        const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
        const double t = p1 * std::hypot(a, b) / (u + 0.305);
        const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
        const double c = alpha * std::sqrt(j / 100.0);
        const double m = c * vc.fLRoot;
        const double jstar = (1.0 + 100.0 * 0.007) * j / (1.0 + 0.007 * j);
        const double mstar = 1.0 / 0.0228 * std::log1p(0.0228 * m);
        return Cam16{hue, c, j, jstar, mstar * std::cos(hueRadians), mstar * std::sin(hueRadians)};
    }

    double distance(const Cam16 &other) const {
        const double dJ = jstar - other.jstar;
        const double dA = astar - other.astar;
        const double dB = bstar - other.bstar;
        const double dEPrime = std::sqrt(dJ * dJ + dA * dA + dB * dB);
        // Euclidean distance in the starred coordinates, compressed by a power of 0.63; findCamByJ
        // accepts only candidates where this is at most 1.0.
        return 1.41 * std::pow(dEPrime, 0.63);
    }

    QRgb toArgb() const {
        const ViewingConditions &vc = viewingConditions();
        // Zero chroma or zero J gives alpha 0 and so t 0, a neutral colour, without dividing by
        // sqrt(0).
        const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
        const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
        const double hRad = hue * kPi / 180.0;
        const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
        const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
        const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
        const double p2 = ac / vc.nbb;
        const double hSin = std::sin(hRad);
        const double hCos = std::cos(hRad);
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        auto unadapt = [&](double v, double rgbD) {
            // Clamped at zero because a component above 400 in magnitude would make the base
            // negative.
            const double base = std::max(0.0, 27.13 * std::abs(v) / (400.0 - std::abs(v)));
            return signum(v) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42) / rgbD;
        };
        const double rF = unadapt(rA, vc.rgbD[0]);
        const double gF = unadapt(gA, vc.rgbD[1]);
        const double bF = unadapt(bA, vc.rgbD[2]);
        const double x = 1.86206786 * rF - 1.01125463 * gF + 0.14918677 * bF;
        const double y = 0.38752654 * rF + 0.62144744 * gF - 0.00897398 * bF;
        const double z = -0.01584150 * rF - 0.03412294 * gF + 1.04996444 * bF;
        // argbFromXyz clamps each channel, so an out-of-gamut colour comes back clipped; callers
        // compare the clipped colour with the one they asked for.
        return argbFromXyz(x, y, z);
    }
};

// The colour of the given hue and chroma whose L* is closest to `tone`, found
// by bisection on CAM16 lightness J; none when no sRGB colour is close enough.
std::optional<Cam16> findCamByJ(double hue, double chroma, double tone) {
    double low = 0.0;
    double high = 100.0;
    double bestdL = 1000.0;
    double bestdE = 1000.0;
    std::optional<Cam16> best;
    // Bisects J over [0, 100] down to 0.01, stepping on the assumption that L* of the rendered
    // colour rises with J.
    while (std::abs(low - high) > 0.01) {
        const double mid = low + (high - low) / 2.0;
        const QRgb clipped = Cam16::fromJch(mid, chroma, hue).toArgb();
        const double clippedLstar = lstarFromArgb(clipped);
        const double dL = std::abs(tone - clippedLstar);
        // Only candidates within 0.2 of the wanted tone are judged; dE compares the clipped colour
        // with the same J and chroma at the requested hue, measuring how far clipping moved it.
        if (dL < 0.2) {
            const Cam16 camClipped = Cam16::fromArgb(clipped);
            const double dE = camClipped.distance(Cam16::fromJch(camClipped.j, camClipped.chroma, hue));
            // Using <= lets a later, equally good candidate replace an earlier one; bestdL is used
            // only for the early stop below.
            if (dE <= 1.0 && dE <= bestdE) {
                bestdL = dL;
                bestdE = dE;
                best = camClipped;
            }
        }
        // An exact match on both measures ends the search at once.
        if (bestdL == 0.0 && bestdE == 0.0) {
            break;
        }
        if (clippedLstar < tone) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return best;
}

} // namespace

double lstarFromArgb(QRgb argb) {
    const double y = 0.2126 * linearized(qRed(argb)) + 0.7152 * linearized(qGreen(argb)) +
                     0.0722 * linearized(qBlue(argb));
    return 116.0 * labF(y / 100.0) - 16.0;
}

Hct hctFromArgb(QRgb argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    return Hct{cam.hue, cam.chroma, lstarFromArgb(argb)};
}

QRgb argbFromHct(double hue, double chroma, double tone) {
    // Low chroma, or a tone that rounds to 0 or 100, gives a grey; e.g. tone 99.6 rounds to 100
    // and returns the grey of L* 99.6.
    if (chroma < 1.0 || std::round(tone) <= 0.0 || std::round(tone) >= 100.0) {
        return argbFromLstar(tone);
    }
    hue = sanitizeDegrees(hue);
    // Chroma is bisected over [0, chroma]; the first pass tries the full chroma and returns at
    // once if it fits.
    double high = chroma;
    double mid = chroma;
    double low = 0.0;
    bool firstLoop = true;
    std::optional<Cam16> answer;
    while (std::abs(low - high) >= 0.4) {
        const std::optional<Cam16> possible = findCamByJ(hue, mid, tone);
        if (firstLoop) {
            if (possible) {
                return possible->toArgb();
            }
            firstLoop = false;
            mid = low + (high - low) / 2.0;
            continue;
        }
        // A miss lowers the upper bound, a fit raises the lower bound and is kept, so the loop
        // ends with the highest fitting chroma found to within 0.4; e.g. chroma 36 failing tries
        // 18, then 27 if 18 fits or 9 if not.
        if (!possible) {
            high = mid;
        } else {
            answer = possible;
            low = mid;
        }
        mid = low + (high - low) / 2.0;
    }
    // No chroma down to the last bisection step fitted, so fall back to grey.
    if (!answer) {
        return argbFromLstar(tone);
    }
    return answer->toArgb();
}

// Six palettes in the struct's field order: seed hue at chroma 36 and 16, the hue turned by 60
// degrees at 24, seed hue at 6 and 8, then the fixed hue 25 at chroma 84.
TonalSpotPalettes tonalSpotPalettes(QRgb seed) {
    const Hct source = hctFromArgb(seed);
    return TonalSpotPalettes{
        TonalPalette(source.hue, 36.0),
        TonalPalette(source.hue, 16.0),
        TonalPalette(sanitizeDegrees(source.hue + 60.0), 24.0),
        TonalPalette(source.hue, 6.0),
        TonalPalette(source.hue, 8.0),
        TonalPalette(25.0, 84.0),
    };
}

} // namespace seed_scheme
