/*
 * Builds the routing failures and gives each one two texts: a localized sentence for the user and
 * a fixed identifier from what(). The constructor is private, so outside code gets its errors from
 * the three named makers, and only the input format failure carries a device name.
 */
#include "routing/RoutingError.h"

#include "platform/Localization.h"

namespace ovelith {

RoutingError::RoutingError(Case errorCase, std::string name) : case_(errorCase), name_(std::move(name))
{
}

RoutingError RoutingError::unsupportedInputFormat(std::string name)
{
    return RoutingError(Case::unsupportedInputFormat, std::move(name));
}

RoutingError RoutingError::deviceUnavailable()
{
    return RoutingError(Case::deviceUnavailable, {});
}

RoutingError RoutingError::unsupportedFormat()
{
    return RoutingError(Case::unsupportedFormat, {});
}

std::string RoutingError::localizedDescription() const
{
    switch (case_) {
    case Case::unsupportedInputFormat:
        return localizedFormat("%@: Zumischen benötigt mindestens einen Eingangskanal.", name_);
    case Case::deviceUnavailable:
        return localized("Mixer-Gerät nicht verfügbar.");
    case Case::unsupportedFormat:
        return localized("Audioformat des Mixer-Geräts nicht unterstützt.");
    }
    // Reached only if case_ holds none of the three enumerators.
    return {};
}

// Returns string literals, so nothing is allocated and the pointer outlives the error object.
const char* RoutingError::what() const noexcept
{
    switch (case_) {
    case Case::unsupportedInputFormat:
        return "unsupportedInputFormat";
    case Case::deviceUnavailable:
        return "deviceUnavailable";
    case Case::unsupportedFormat:
        return "unsupportedFormat";
    }
    return "RoutingError";
}

} // namespace ovelith
