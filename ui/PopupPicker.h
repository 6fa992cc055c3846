#pragma once
// A pop-up menu picker over PickerEntry lists: the window sets its entries
// and selection from the model on every change, the user's choice comes out
// as picked(value). Setting the same entries again leaves the menu alone.
//
// Threads: main thread only.

#include "ui/PickerEntries.h"

#include <QComboBox>

#include <vector>

namespace ovelith {

class PopupPicker : public QComboBox {
    Q_OBJECT
public:
    explicit PopupPicker(QWidget* parent = nullptr);

    // Shows `entries` with the one valued `current` selected; emits nothing.
    void setEntries(std::vector<PickerEntry> entries, const QVariant& current);
    const std::vector<PickerEntry>& entries() const { return entries_; }

signals:
    // The user chose the entry with `value`.
    void picked(const QVariant& value);

private:
    std::vector<PickerEntry> entries_;
};

} // namespace ovelith
