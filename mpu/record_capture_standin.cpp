// Stands in for the record capture until recording is built: each message
// is read to its end, so that no data byte is taken for a new message, and
// dropped.
#include "mpu/mpu_driver.h"
#include "mpu/record_capture.h"
#include "song/model.h"

namespace {

uint8_t runningStatus = 0xFF;  // none yet

void ReadRecordedMessage() {
    const uint8_t c = MpuReadData();
    int remaining = 0;
    if (c >= MIDI_NOTE_OFF && c < MIDI_SYSEX_START) {
        runningStatus = c;
        remaining = MessageLength(c) - 1;
    } else if (c < MIDI_NOTE_OFF && runningStatus != 0xFF) {
        remaining = MessageLength(runningStatus) - 2;
    }
    for (; remaining > 0; --remaining) (void)MpuReadData();
}

}  // namespace

void RecordData(uint8_t) {
    ReadRecordedMessage();
}
void RecordOverflow() {}
void RecordPatternData(uint8_t) {
    ReadRecordedMessage();
}
void RecordSysexStart() {}
void RecordSysexByte(uint8_t) {}
