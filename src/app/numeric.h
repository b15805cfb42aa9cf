#pragma once
// Integer and rounding helpers with the semantics the drawing code relies
// on: floor division, non-negative modulo, rounding half to even.
#include <cmath>

// Quotient rounded toward minus infinity (-3 / 2 gives -2).
inline constexpr int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Remainder with the sign of the divisor (-1 mod 5 gives 4).
inline constexpr int floor_mod(int a, int b) {
    int r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

inline double floor_fmod(double a, double b) {
    double r = std::fmod(a, b);
    if (r != 0.0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// Nearest integer, halves to the even neighbour (2.5 -> 2, -0.5 -> 0).
inline int round_half_even(double v) { return static_cast<int>(std::nearbyint(v)); }
