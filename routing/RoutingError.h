#pragma once
// The routing engine's own failures, besides the platform's AudioDeviceError.

#include "platform/LocalizedError.h"

#include <string>

namespace ovelith {

class RoutingError final : public LocalizedError {
public:
    enum class Case {
        unsupportedInputFormat, // a hardware input that delivers no channel
        deviceUnavailable, // no internal mixer device
        unsupportedFormat, // the internal mixer device's streams are unusable
    };

    // `name`: the hardware input device's name.
    static RoutingError unsupportedInputFormat(std::string name);
    static RoutingError deviceUnavailable();
    static RoutingError unsupportedFormat();

    Case errorCase() const noexcept { return case_; }
    // Empty but for unsupportedInputFormat.
    const std::string& name() const noexcept { return name_; }

    std::string localizedDescription() const override;
    const char* what() const noexcept override;

    friend bool operator==(const RoutingError& a, const RoutingError& b) noexcept
    {
        return a.case_ == b.case_ && a.name_ == b.name_;
    }

private:
    RoutingError(Case errorCase, std::string name);

    Case case_;
    std::string name_;
};

} // namespace ovelith
