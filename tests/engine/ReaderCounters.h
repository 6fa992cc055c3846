/*
 * Copies the counters out so that two snapshots can be compared with one ==.
 */
#pragma once
// A mix reader's six counters as one comparable value.

#include "engine/HardwareMixReader.h"

#include <cstdint>

namespace ovelith::test {

struct ReaderCounters {
    std::uint64_t readFrames, missingFrames, readCalls, underrunCalls, firstUnderrunCall, lastUnderrunCall;
    friend bool operator==(const ReaderCounters&, const ReaderCounters&) = default;
};

inline ReaderCounters countersOf(const HardwareMixReader& reader)
{
    // Filled by position: all six share a type, so a swapped pair would still compile.
    return {reader.readFrames, reader.missingFrames, reader.readCalls, reader.underrunCalls, reader.firstUnderrunCall,
        reader.lastUnderrunCall};
}

} // namespace ovelith::test
