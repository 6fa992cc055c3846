/*
 * Reads captured exceptions by rethrowing them, since an exception_ptr gives no direct access to
 * its object, and joins message lines.
 */
#include "routing/ErrorLines.h"

namespace ovelith::routing {

// `error` must not be null: rethrowing a null pointer is undefined, so test the result of
// attempt() first.
std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LocalizedError& localizedError) {
        return localizedError.localizedDescription();
    }
}

bool isRoutingError(const std::exception_ptr& error, RoutingError::Case errorCase)
{
    try {
        std::rethrow_exception(error);
    } catch (const RoutingError& routingError) {
        return routingError.errorCase() == errorCase;
    } catch (const LocalizedError&) {
        return false;
    }
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace ovelith::routing
