#pragma once
// How the routing engine turns what its steps throw into message lines: a
// step runs under attempt(), and a failure it returns is described,
// classified or joined with the other lines of one operation.
//
// Threads: main thread, as MixerRouting.

#include "routing/RoutingError.h"

#include <exception>
#include <string>
#include <vector>

namespace ovelith::routing {

// Runs `step` and returns the error it threw, or null.
template <typename Step> std::exception_ptr attempt(Step&& step)
{
    try {
        step();
        return nullptr;
    } catch (const LocalizedError&) {
        return std::current_exception();
    }
}

// The localised text of an error that attempt() returned.
std::string describe(const std::exception_ptr& error);

bool isRoutingError(const std::exception_ptr& error, RoutingError::Case errorCase);

// The lines of one message, joined by line feeds.
std::string joinLines(const std::vector<std::string>& lines);

} // namespace ovelith::routing
