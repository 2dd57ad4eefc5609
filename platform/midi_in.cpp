// The card's MIDI IN: real ports (their own threads deliver) and Standard
// MIDI Files played into the input on the machine's scheduler, one timed
// event per moment, so that a file plays exactly on either clock.
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/midi_sinks.h"
#include "platform/midi_smf.h"
#include "platform/scheduler.h"

namespace {

constexpr int MAX_MIDI_IN_SOURCES = 8;

// Plays one file as a chain of scheduler events, with at most one pending: Start books the first,
// and Due delivers what has come due and books the next. The scheduler holds a bare pointer to the
// player, so Stop must run before a player that is playing is destroyed.
class SmfPlayer {
  public:
    SmfPlayer(SmfSong song, bool waitsForRecord, MidiInDeliver deliver)
        : song_(std::move(song)), waitsForRecord_(waitsForRecord), deliver_(deliver) {}

    bool WaitsForRecord() const { return waitsForRecord_; }

    // Plays the file from its beginning, its time 0 now. Under MachineLock.
    void Start(int64_t nowNs) {
        Stop();
        // Tells a Due that is still inside deliver_ further up the stack that its run is over.
        ++generation_;
        next_ = 0;
        startNs_ = nowNs;
        ScheduleNext();
    }
    void Stop() {
        if (eventId_ != NO_EVENT) CancelEvent(eventId_);
        eventId_ = NO_EVENT;
    }

  private:
    void ScheduleNext() {
        // At the end of the file, or for an empty one, nothing is booked and eventId_ stays
        // NO_EVENT until the next Start.
        if (next_ >= song_.messages.size()) return;
        // Counted from the start of the file, not from the previous event, so a late event does
        // not delay those after it.
        eventId_ = ScheduleAt(startNs_ + song_.messages[next_].timeNs, Due, this);
        if (eventId_ == NO_EVENT)
            std::fprintf(stderr,
                         "kalimboratron: the machine's event table is full; a MIDI file stops\n");
    }

    // Every message due by now; a record start that a message causes
    // restarts the file, and this run gives way to it.
    static void Due(void* context, int64_t dueNs) {
        auto* self = static_cast<SmfPlayer*>(context);
        // This event has fired, so its id is dropped before anything is delivered: a Start from
        // within deliver_ must not cancel it.
        self->eventId_ = NO_EVENT;
        uint32_t generation = self->generation_;
        const std::vector<SmfMessage>& messages = self->song_.messages;
        // Messages that share a time go out in one event. With times 0, 0 and 5 ms, the first
        // event delivers two messages and books the next at startNs_ + 5 ms.
        while (self->next_ < messages.size() &&
               self->startNs_ + messages[self->next_].timeNs <= dueNs) {
            // next_ moves on before the delivery, because a restart inside deliver_ sets it to 0
            // and a later increment would skip the first message.
            const SmfMessage& m = messages[self->next_++];
            self->deliver_(self->song_.bytes.data() + m.offset, static_cast<int>(m.length));
            // Start has already booked the new run's event; going on to ScheduleNext would book a
            // second one and lose the first one's id.
            if (self->generation_ != generation) return;
        }
        self->ScheduleNext();
    }

    SmfSong song_;
    bool waitsForRecord_;
    MidiInDeliver deliver_;
    size_t next_ = 0;
    int64_t startNs_ = 0;
    int eventId_ = NO_EVENT;
    uint32_t generation_ = 0;
};

// An opened source holds exactly one of the two, so code that handles files tests player first.
struct MidiInSource {
    std::unique_ptr<MidiInPort> port;   // alsa, jack
    std::unique_ptr<SmfPlayer> player;  // smf, smf-now
};

using SourceFactory = bool (*)(const std::string& argument, MidiInDeliver deliver,
                               MidiInSource& source, std::string& error);

bool OpenPort(RtMidiSystem system, const std::string& argument, MidiInDeliver deliver,
              MidiInSource& source, std::string& error) {
    source.port = OpenRtMidiInPort(system, argument, deliver, error);
    return source.port != nullptr;
}
bool OpenAlsa(const std::string& argument, MidiInDeliver deliver, MidiInSource& source,
              std::string& error) {
    return OpenPort(RtMidiSystem::ALSA, argument, deliver, source, error);
}
bool OpenJack(const std::string& argument, MidiInDeliver deliver, MidiInSource& source,
              std::string& error) {
    return OpenPort(RtMidiSystem::JACK, argument, deliver, source, error);
}
bool OpenFile(const std::string& path, bool waitsForRecord, MidiInDeliver deliver,
              MidiInSource& source, std::string& error) {
    SmfSong song;
    std::string why;
    if (!ReadSmfFile(path, song, why)) {
        error = why;  // the port in front of it names the file
        return false;
    }
    source.player = std::make_unique<SmfPlayer>(std::move(song), waitsForRecord, deliver);
    return true;
}
bool OpenSmf(const std::string& argument, MidiInDeliver deliver, MidiInSource& source,
             std::string& error) {
    return OpenFile(argument, true, deliver, source, error);
}
bool OpenSmfNow(const std::string& argument, MidiInDeliver deliver, MidiInSource& source,
                std::string& error) {
    return OpenFile(argument, false, deliver, source, error);
}

struct SourceKind {
    const char* name;
    SourceFactory open;
};
// The names are matched exactly, case included.
constexpr SourceKind SOURCE_KINDS[] = {
    {"alsa", OpenAlsa},
    {"jack", OpenJack},
    {"smf", OpenSmf},
    {"smf-now", OpenSmfNow},
};

// Owns its sources through plain pointers, the first count of them set. Copying it copies only the
// pointers, which CloseMidiInSources relies on. Guarded by MachineLock().
struct MidiIn {
    MidiInSource* sources[MAX_MIDI_IN_SOURCES] = {};
    int count = 0;
};
MidiIn midiIn;

}  // namespace

bool OpenMidiInSources(const std::vector<std::string>& specs, MidiInDeliver deliver,
                       std::string& error) {
    if (specs.empty()) return true;
    if (!deliver) {
        error = "--midi-in: nowhere to deliver";
        return false;
    }
    // All or nothing, as for MIDI OUT.
    std::vector<std::unique_ptr<MidiInSource>> opened;
    for (const std::string& port : specs) {
        // Only the first colon separates: "smf:a:b.mid" is kind "smf" with argument "a:b.mid".
        // Without a colon the whole text is the kind and the argument is empty.
        size_t colon = port.find(':');
        std::string kind = port.substr(0, colon);
        std::string argument = colon == std::string::npos ? "" : port.substr(colon + 1);
        const SourceKind* found = nullptr;
        for (const SourceKind& k : SOURCE_KINDS)
            if (kind == k.name) found = &k;
        if (!found) {
            error = "--midi-in " + port + ": no such kind of MIDI port";
            return false;
        }
        auto source = std::make_unique<MidiInSource>();
        std::string why;
        if (!found->open(argument, deliver, *source, why)) {
            error = "--midi-in " + port + ": " + why;
            return false;
        }
        opened.push_back(std::move(source));
    }
    // Declared after opened, so on the early return below the lock is released before the new
    // ports are closed.
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    // Checked for the whole batch before any is registered: with 6 open, 3 more are all refused.
    if (midiIn.count + static_cast<int>(opened.size()) > MAX_MIDI_IN_SOURCES) {
        error = "--midi-in: more than " + std::to_string(MAX_MIDI_IN_SOURCES) + " MIDI IN ports";
        return false;
    }
    for (std::unique_ptr<MidiInSource>& source : opened) {
        if (source->player && !source->player->WaitsForRecord())
            source->player->Start(MachineNowNs());
        midiIn.sources[midiIn.count++] = source.release();
    }
    return true;
}

void MidiInRecordStarted() {
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    // Read once, so that all the waiting files share the same time 0. A file already playing
    // starts again from its beginning.
    int64_t now = MachineNowNs();
    for (int i = 0; i < midiIn.count; ++i) {
        SmfPlayer* player = midiIn.sources[i]->player.get();
        if (player && player->WaitsForRecord()) player->Start(now);
    }
}

// Ports are closed outside the lock: their threads may be waiting for it
// inside deliver, and closing waits for those threads.
void CloseMidiInSources() {
    MidiIn closing;
    {
        std::lock_guard<std::recursive_mutex> lock(MachineLock());
        closing = midiIn;
        // Emptied under the lock, so a record start from now on finds no source that is about to
        // be deleted, and a second close has nothing to do.
        midiIn = MidiIn{};
        for (int i = 0; i < closing.count; ++i)
            if (closing.sources[i]->player) closing.sources[i]->player->Stop();
    }
    for (int i = 0; i < closing.count; ++i) delete closing.sources[i];
}
