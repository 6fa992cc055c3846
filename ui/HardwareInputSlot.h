#pragma once
// One hardware strip as the user configured it in the window.

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>

namespace ovelith {

struct HardwareInputSlot {
    QUuid id = QUuid::createUuid();
    int number = 0; // shown in the strip's title
    std::optional<std::string> deviceUID;
    bool isMuted = false;
    double gainDB = 0;
    bool isStereo = false;
    std::uint32_t leftChannel = 0; // zero-based; in mono the only channel
    std::uint32_t rightChannel = 1; // ignored in mono

    // The strip id the routing engine keys the strip by: the id's upper-case
    // hyphenated text.
    std::string stripID() const { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

    friend bool operator==(const HardwareInputSlot&, const HardwareInputSlot&) = default;
};

} // namespace ovelith
