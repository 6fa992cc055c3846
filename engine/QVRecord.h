#pragma once
// Owning handle of one record of the QV real-time layer: the single field of
// the reference-counted classes around the records (MixerControls,
// InputRingBuffer, MonitorTap). Destroying the handle destroys the record.
// It converts to the record pointer, so callers pass it straight to the QV
// routines.

namespace ovelith {

template <typename Record, void (*Destroy)(Record*)> class QVRecord {
public:
    explicit QVRecord(Record* record) noexcept : record_(record) {}
    ~QVRecord() { Destroy(record_); }

    QVRecord(const QVRecord&) = delete;
    QVRecord& operator=(const QVRecord&) = delete;

    // The record, for the QV routines; the audio threads reach it so too.
    // Real-time safe.
    Record* get() const noexcept { return record_; }
    operator Record*() const noexcept { return record_; }
    Record* operator->() const noexcept { return record_; }

private:
    Record* const record_;
};

} // namespace ovelith
