#pragma once
// Base of the system's errors: each knows the German (localised) text that
// the window shows for it.

#include <exception>
#include <string>

namespace ovelith {

class LocalizedError : public std::exception {
public:
    // The user-visible description, through the localisation lookup.
    // Main thread.
    virtual std::string localizedDescription() const = 0;
};

} // namespace ovelith
