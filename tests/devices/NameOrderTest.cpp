// The two orders of device names.

#include "devices/NameOrder.h"

#include <gtest/gtest.h>

namespace {

using namespace ovelith;

TEST(NameOrder, InputsByCodePointsOutputsLikeAFileBrowser)
{
    struct Case {
        const char* left;
        const char* right;
        bool codePoints; // codePointLess(left, right)
        bool localized; // localizedStandardLess(left, right)
    } cases[] = {
        {"Device 10", "Device 9", true, false},
        {"Device 9", "Device 10", false, true},
        {"Banana", "apple", true, false},
        {"apple", "Banana", false, true},
        {"mic", "Mic", false, false}, // the same to a file browser; 'M' before 'm' by code points
        {"Mic", "mic", true, false},
        // é composed and decomposed: canonically equivalent, so neither first.
        {"Caf\u00e9", "Cafe\u0301", false, false},
        {"Cafe\u0301", "Caf\u00e9", false, false},
        {"Cafe", "Caf\u00e9", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codePointLess(c.left, c.right), c.codePoints) << c.left << " < " << c.right;
        EXPECT_EQ(localizedStandardLess(c.left, c.right), c.localized) << c.left << " < " << c.right;
    }
}

} // namespace
