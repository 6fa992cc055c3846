// The observed setter of both observable models: what it stores and when it
// calls the change signal.

#include "devices/ObservedSetter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using ovelith::setObserved;

template <typename T> struct Owner {
    // Value-initialised, so numbers start at 0 and an optional starts empty; the counts in the
    // test depend on that.
    T field{};
    int notified = 0;
    void changed() { ++notified; }
    // Passes the owner along with a pointer to its member function, which is how the setter
    // reaches changed() on this object.
    void set(T value) { setObserved(*this, field, std::move(value), &Owner::changed); }
};

TEST(ObservedSetter, NotifiesOnlyOnAChangeAndStoresEveryAssignment)
{
    Owner<int> number;
    number.set(3);
    number.set(3);
    EXPECT_EQ(number.field, 3);
    EXPECT_EQ(number.notified, 1);

    Owner<double> gain;
    gain.set(-0.0);
    EXPECT_TRUE(std::signbit(gain.field)) << "stored as assigned";
    EXPECT_EQ(gain.notified, 0) << "-0 equals 0";
    gain.set(std::numeric_limits<double>::quiet_NaN());
    gain.set(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(gain.notified, 2) << "a NaN never equals what was there";

    Owner<std::optional<std::string>> message;
    message.set(std::nullopt);
    message.set("Fehler");
    message.set("Fehler");
    message.set(std::nullopt);
    EXPECT_EQ(message.field, std::nullopt);
    // One call for nullopt to "Fehler" and one for the way back; setting nullopt on an empty
    // optional and repeating the text add none.
    EXPECT_EQ(message.notified, 2);
}

} // namespace
