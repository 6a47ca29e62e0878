#include "tavro/processor/audio/k_weighting.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace tavro::vst3 {
namespace {

constexpr double kPi = std::numbers::pi;

// |B|^2 of b0 + b1 z^-1 + b2 z^-2 as a polynomial in phi = sin^2(w/2):
// (b0 + b1 + b2)^2 - 4 (b0 b1 + b1 b2 + 4 b0 b2) phi + 16 b0 b2 phi^2.
double polySquared(double b0, double b1, double b2, double phi) noexcept {
    const double s = b0 + b1 + b2;
    return s * s - 4.0 * (b0 * b1 + b1 * b2 + 4.0 * b0 * b2) * phi + 16.0 * b0 * b2 * phi * phi;
}

double phiOf(double hz, double rate) noexcept {
    const double s = std::sin(kPi * hz / rate);
    return s * s;
}

// The 48 kHz shelf's |H|^2 at `hz`, divided by its value at 0 Hz.
double shelfTarget(double hz) noexcept {
    const Biquad& q = kShelf48k;
    const double phi = phiOf(hz, 48000.0);
    const double dc = polySquared(q.b0, q.b1, q.b2, 0.0) / polySquared(1.0, q.a1, q.a2, 0.0);
    return polySquared(q.b0, q.b1, q.b2, phi) / polySquared(1.0, q.a1, q.a2, phi) / dc;
}

// From 1 + c1 phi + c2 phi^2 (a normalized |B|^2) to the monic
// minimum-phase 1 + p1 z^-1 + p2 z^-2. False for a degenerate polynomial or
// a pair not strictly inside the unit circle (0 < p2 < 1).
bool pairFromPolynomial(double c1, double c2, double& p1, double& p2) noexcept {
    if (!(std::fabs(c2) > 1e-300) || !std::isfinite(c1) || !std::isfinite(c2)) return false;
    using C = std::complex<double>;
    const C root = std::sqrt(C(c1 * c1 - 4.0 * c2, 0.0));
    const C phis[2] = {(-c1 + root) / (2.0 * c2), (-c1 - root) / (2.0 * c2)};
    C z[2];
    for (int i = 0; i < 2; ++i) {
        // z + 1/z = 2 - 4 phi; keep the solution inside the unit circle
        const C c = 2.0 - 4.0 * phis[i];
        const C w = std::sqrt(c * c - 4.0);
        C a = 0.5 * (c - w);
        const C b = 0.5 * (c + w);
        if (std::abs(b) < std::abs(a)) a = b;
        z[i] = a;
    }
    const C sum = z[0] + z[1];
    const C product = z[0] * z[1];
    p1 = -sum.real();
    p2 = product.real();
    if (!std::isfinite(p1) || !std::isfinite(p2)) return false;
    return p2 > 0.0 && p2 < 1.0;
}

// Solves the 3x3 system in place by Gauss-Jordan elimination with partial
// pivoting; false when a pivot is below 1e-15 in magnitude.
bool solve3(double m[3][4]) noexcept {
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        if (!(std::fabs(m[pivot][col]) >= 1e-15)) return false;
        if (pivot != col)
            for (int c = 0; c < 4; ++c) std::swap(m[col][c], m[pivot][c]);
        const double inv = 1.0 / m[col][col];
        for (int c = 0; c < 4; ++c) m[col][c] *= inv;
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            const double f = m[r][col];
            for (int c = 0; c < 4; ++c) m[r][c] -= f * m[col][c];
        }
    }
    return true;
}

}  // namespace

double magnitudeSquared(const Biquad& q, double hz, double sampleRate) noexcept {
    const double phi = phiOf(hz, sampleRate);
    return polySquared(q.b0, q.b1, q.b2, phi) / polySquared(1.0, q.a1, q.a2, phi);
}

Biquad warpBiquad(const Biquad& q, double fc, double rate) noexcept {
    if (rate == 48000.0) return q;
    const double r = std::tan(kPi * fc / 48000.0) / std::tan(kPi * fc / rate);
    const double l = r + 1.0;
    const double e = 1.0 - r;
    const double m = q.a1 * e * l + l * l + q.a2 * e * e;
    Biquad out;
    out.a1 = (2.0 * e * l + (l * l + e * e) * q.a1 + 2.0 * q.a2 * e * l) / m;
    out.a2 = (q.a1 * e * l + e * e + q.a2 * l * l) / m;
    if (q.b0 == 1.0 && q.b1 == -2.0 && q.b2 == 1.0) {
        out.b0 = (l - e) * (l - e) / m;
        out.b1 = -2.0 * out.b0;
        out.b2 = out.b0;
    } else {
        out.b0 = (q.b0 * l * l + q.b1 * e * l + q.b2 * e * e) / m;
        out.b1 = (2.0 * q.b0 * e * l + (l * l + e * e) * q.b1 + 2.0 * q.b2 * e * l) / m;
        out.b2 = (q.b0 * e * e + q.b1 * e * l + q.b2 * l * l) / m;
    }
    return out;
}

bool fitShelf(double rate, Biquad& out) noexcept {
    // Unknowns of the normalized response (1 + N1 phi + N2 phi^2) /
    // (1 + D1 phi + D2 phi^2) ~ T, linearized as
    // N1 phi + N2 phi^2 - T D1 phi - T D2 phi^2 = T - 1. The exact match at
    // 997 Hz fixes N1; the other three come from the normal equations.
    const double phiC = phiOf(997.0, rate);
    const double tC = shelfTarget(997.0);
    double m[3][4] = {};
    for (int i = 1; i <= 100; ++i) {
        const double hz = i / 200.0 * rate;
        const double phi = phiOf(hz, rate);
        const double t = shelfTarget(hz);
        const double row[3] = {phi * phi - phi * phiC, phi * (tC - t), phi * phiC * tC - t * phi * phi};
        const double rhs = t - 1.0 - phi * (tC - 1.0) / phiC;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) m[a][b] += row[a] * row[b];
            m[a][3] += row[a] * rhs;
        }
    }
    if (!solve3(m)) return false;
    const double n2 = m[0][3];
    const double d1 = m[1][3];
    const double d2 = m[2][3];
    const double n1 = (tC - 1.0 - phiC * phiC * n2 + tC * phiC * d1 + tC * phiC * phiC * d2) / phiC;
    double z1 = 0.0, z2 = 0.0, p1 = 0.0, p2 = 0.0;
    if (!pairFromPolynomial(n1, n2, z1, z2) || !pairFromPolynomial(d1, d2, p1, p2)) return false;
    const Biquad& ref = kShelf48k;
    const double dc48 = (ref.b0 + ref.b1 + ref.b2) / (1.0 + ref.a1 + ref.a2);
    const double g = dc48 * (1.0 + p1 + p2) / (1.0 + z1 + z2);
    if (!std::isfinite(g)) return false;
    out = Biquad{g, g * z1, g * z2, p1, p2};
    return true;
}

KWeighting kWeightingFor(double rate) noexcept {
    KWeighting k;
    k.highPass = warpBiquad(kHighPass48k, 38.0, rate);
    if (rate < 48000.0 && fitShelf(rate, k.shelf)) {
        k.shelfFitted = true;
    } else {
        k.shelf = warpBiquad(kShelf48k, 997.0, rate);
    }
    return k;
}

}  // namespace tavro::vst3
