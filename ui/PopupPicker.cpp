/*
 * Keeps the entry list parallel to the combo box's items, so an item's index finds the value to
 * emit.
 */
#include "ui/PopupPicker.h"

#include <QSignalBlocker>
#include <QStandardItemModel>

namespace ovelith {

PopupPicker::PopupPicker(QWidget* parent) : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    // activated comes from the user only, not from setCurrentIndex().
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(entries_.size()))
            emit picked(entries_[static_cast<std::size_t>(index)].value);
    });
}

void PopupPicker::setEntries(std::vector<PickerEntry> entries, const QVariant& current)
{
    const QSignalBlocker blocker(this);
    if (entries != entries_) {
        entries_ = std::move(entries);
        clear();
        // Only a standard item model can disable single items; with another model they stay
        // enabled.
        auto* items = qobject_cast<QStandardItemModel*>(model());
        for (const auto& entry : entries_) {
            addItem(entry.title);
            if (!entry.enabled && items)
                items->item(count() - 1)->setEnabled(false);
        }
    }
    // Runs for unchanged entries too, as the selection may differ; an unknown value gives -1,
    // which selects nothing.
    setCurrentIndex(indexOfValue(entries_, current));
}

} // namespace ovelith
