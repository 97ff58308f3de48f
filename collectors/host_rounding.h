// Decimal rounding of the reading's derived figures.
#pragma once

namespace zarvo {

// The multiple of 10^-places nearest to the exact binary value of `value`;
// an exact tie goes to the even last digit (0.125 -> 0.12, 0.375 -> 0.38).
// `places` is clamped to [0, 17]; non-finite values come back unchanged.
double round_half_even(double value, int places);

}  // namespace zarvo
