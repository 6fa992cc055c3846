#pragma once
// The one decibel-to-linear mapping of the system, for every gain in dB that
// reaches a control record.

#include <optional>

namespace ovelith {

// 10^(min(dB, 20) / 20) in double precision, handed over as float; 0.001
// below -60 dB (a floor, never silence: silence is a record's switch).
// Absent for a NaN or infinite dB value: the caller then makes no call and
// the record keeps its gain. Any thread; no allocation.
std::optional<float> gainFromDecibels(double decibels) noexcept;

} // namespace ovelith
