// Standard MIDI File export: each track's stream read pass by pass into
// timed messages, the way the play stream hands them to the interface, and
// written with the conductor as a format-1 file.
#include "song/smf_export.h"

#include <algorithm>
#include <string>

#include "platform/cp437.h"
#include "platform/smf_read.h"
#include "song/midi.h"
#include "song/model.h"
#include "song/time_math.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A larger value cannot be written as one variable-length quantity here, so PutDelta splits longer
// gaps before they reach PutVlq.
constexpr uint32_t VLQ_MAX = 0x0FFFFFFF;  // four bytes of seven bits
constexpr uint32_t US_PER_MINUTE = 60'000'000;
constexpr uint8_t NOTATED_32NDS_PER_QUARTER = 8;
constexpr const char* MUTED_MARK = " (muted)";

// Each event is a place in the track's byte pool, not a pointer, so the pool may grow while events
// are added, and sorting moves only these small records.
struct TimedEvent {
    uint64_t tick = 0;
    uint32_t offset = 0;  // into the track's bytes: the event as the file holds it
    uint32_t length = 0;
};

// One MTrk chunk: events at absolute ticks, sorted (stably) when written.
class TrackOut {
  public:
    void Channel(uint64_t tick, const uint8_t* message, uint32_t length) {
        Add(tick, message, length);
    }
    // The message comes with its own start byte, whose place the event type byte takes. The length
    // written therefore counts one byte less: a message of 6 bytes is stored with length 5 and its
    // last 5 bytes.
    void Sysex(uint64_t tick, const uint8_t* message, uint32_t length) {
        Bytes event = {SMF_SYSEX};
        PutVlq(event, length - 1);
        event.insert(event.end(), message + 1, message + length);
        Add(tick, event.data(), static_cast<uint32_t>(event.size()));
    }
    void Meta(uint64_t tick, uint8_t type, const Bytes& data) {
        Bytes event = {SMF_META, type};
        PutVlq(event, static_cast<uint32_t>(data.size()));
        event.insert(event.end(), data.begin(), data.end());
        Add(tick, event.data(), static_cast<uint32_t>(event.size()));
    }
    void Name(const std::string& utf8) {
        if (!utf8.empty()) Meta(0, SMF_META_TRACK_NAME, Bytes(utf8.begin(), utf8.end()));
    }
    // The chunk, ending at endTick (or at its last event, if later).
    void WriteTo(Bytes& file, uint64_t endTick) {
        // Events at one tick must keep the order in which they were added. The name and the
        // starting program stay ahead of the first note, and the note-offs that close a loop pass
        // stay ahead of the notes that open the next one.
        std::stable_sort(events_.begin(), events_.end(),
                         [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
        Bytes body;
        uint64_t last = 0;
        for (const TimedEvent& e : events_) {
            PutDelta(body, e.tick - last);
            last = e.tick;
            body.insert(body.end(), bytes_.begin() + e.offset,
                        bytes_.begin() + e.offset + e.length);
        }
        // The end-of-track event carries the silence after the last event. Quantize can push an
        // event past endTick, and then the gap is 0 rather than a wrapped unsigned difference.
        PutDelta(body, endTick > last ? endTick - last : 0);
        body.insert(body.end(), {SMF_META, SMF_META_END_OF_TRACK, 0});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        PutBe32(file, static_cast<uint32_t>(body.size()));
        file.insert(file.end(), body.begin(), body.end());
    }

    // Seven bits to a byte, highest group first, with the top bit set on every byte but the last:
    // 200 gives the groups 0x48 and 1 and is written as 0x81, 0x48. Zero still gives one byte,
    // because the loop runs before it tests.
    static void PutVlq(Bytes& out, uint32_t value) {
        uint8_t groups[4];
        int count = 0;
        do {
            groups[count++] = value & 0x7F;
            value >>= 7;
        } while (value != 0 && count < 4);
        while (count > 1) out.push_back(groups[--count] | 0x80);
        out.push_back(groups[0]);
    }
    static void PutBe32(Bytes& out, uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    }

  private:
    void Add(uint64_t tick, const uint8_t* bytes, uint32_t length) {
        events_.push_back({tick, static_cast<uint32_t>(bytes_.size()), length});
        bytes_.insert(bytes_.end(), bytes, bytes + length);
    }
    // A gap longer than one delta time holds is bridged by empty text events.
    static void PutDelta(Bytes& out, uint64_t delta) {
        // A gap of 0x10000000 ticks becomes the largest delta with an empty text event, then a
        // delta of 1 for the real event. The filler is needed because a delta time cannot stand
        // without an event.
        while (delta > VLQ_MAX) {
            PutVlq(out, VLQ_MAX);
            out.insert(out.end(), {SMF_META, SMF_META_TEXT, 0});
            delta -= VLQ_MAX;
        }
        PutVlq(out, static_cast<uint32_t>(delta));
    }

    std::vector<TimedEvent> events_;
    Bytes bytes_;
};

// A message of one pass through a stream, at its tick from the pass's start.
struct PassEvent {
    uint32_t tick = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// One reading of a track's stream, which WriteSongTrack replays at a new start tick for each loop
// pass. Event offsets point into bytes, and ticks are neither quantized nor shifted yet.
struct Pass {
    std::vector<PassEvent> events;
    Bytes bytes;
    uint64_t lengthTicks = 0;
};

// Reads with two cursors: NextStreamItem moves cursor past the item, while at stays on its first
// byte so that the message can still be copied. A slot without a stream gives an empty pass of
// length 0.
Pass ReadPass(int slot) {
    Pass pass;
    StreamCursor cursor = CursorAtStart(songModel.barLists[slot]);
    if (cursor.chunk == nullptr) return pass;
    StreamCursor at = cursor;
    StreamItem item;
    while (NextStreamItem(cursor, item)) {
        // Timings are delays since the item before, so the running sum is the tick of the current
        // item. An overflow item only adds its ticks; overflow followed by a timing of 5 puts the
        // event at OVERFLOW_TICKS + 5.
        pass.lengthTicks += item.timing == STREAM_TIMING_OVERFLOW ? OVERFLOW_TICKS : item.timing;
        // Neither kind becomes an event, but at must still move on, or the next message would be
        // copied from the wrong place.
        if (item.timing == STREAM_TIMING_OVERFLOW || item.first == STREAM_END_OF_BAR) {
            at = cursor;
            continue;
        }
        // The end item's own timing is already in lengthTicks, so silence after the last message
        // belongs to the pass and is repeated when the track loops.
        if (item.first == STREAM_END_OF_TRACK) break;
        PassEvent e{static_cast<uint32_t>(pass.lengthTicks),
                    static_cast<uint32_t>(pass.bytes.size()), item.length - 1};
        // Byte 0 of the item is its timing, so the copy starts at 1 and the message begins with
        // its status byte.
        for (uint32_t i = 1; i < item.length; ++i) pass.bytes.push_back(PeekCursor(at, i));
        pass.events.push_back(e);
        at = cursor;
    }
    return pass;
}

// The play stream's quantize: each event to the nearest point of the grid
// (a half downwards), counted from the start of the pass.
uint64_t Quantized(uint64_t tick, uint8_t quantize) {
    if (quantize == 0 || quantize > QUANTIZE_DIVISORS) return tick;
    // With a grid of 30 ticks, tick 45 has a remainder of 15 and goes down to 30, while 46 has 16
    // and goes up to 60. The result never decreases as the tick grows, which lets WriteSongTrack
    // stop at the first event past a pass's end.
    const uint64_t grid = SMF_EXPORT_TICKS_PER_QUARTER / PLAY_QUANTIZE_DIVISOR[quantize] * 2;
    const uint64_t r = tick % grid;
    return r <= grid / 2 ? tick - r : tick + grid - r;
}

// The note plus the transposition when that stays in 0-127, else the note,
// as the play stream sends it.
uint8_t Transposed(uint8_t note, int8_t transpose) {
    // Worked out in int so that the sum can leave the byte range and be tested: note 120 with +12
    // gives 132 and stays 120.
    const int shifted = note + transpose;
    return shifted >= 0 && shifted <= MIDI_HIGHEST_NOTE ? static_cast<uint8_t>(shifted) : note;
}

bool Inaudible(const TrackHeader& h) {
    return h.mute != 0 || (songModel.soloCount > 0 && h.solo == 0);
}

// A track that plays notes before it sets a program plays them with the
// program its channel got at the song's load.
bool NeedsChannelProgram(const Pass& pass) {
    // Whichever comes first decides, a program change or a note-on. A track with neither needs no
    // program.
    for (const PassEvent& e : pass.events) {
        const uint8_t kind = pass.bytes[e.offset] & MIDI_KIND_MASK;
        if (kind == MIDI_PROGRAM_CHANGE) return false;
        if (kind == MIDI_NOTE_ON) return true;
    }
    return false;
}

std::string TrackName(const TrackHeader& h, bool muted) {
    std::string comment(ShortStringView(h.comment));
    while (!comment.empty() && comment.back() == ' ') comment.pop_back();
    std::string name = Cp437ToUtf8(comment);
    // Without a comment the mark stands alone, and the + 1 skips its leading blank.
    if (muted) name = name.empty() ? std::string(MUTED_MARK + 1) : name + MUTED_MARK;
    return name;
}

// One song track: its passes up to songEnd (one pass unless it loops).
ExportedTrack WriteSongTrack(int slot, uint64_t songEnd, TrackOut& out) {
    const TrackHeader& h = *songModel.trackHeaders[slot];
    ExportedTrack report;
    report.slot = slot;
    report.muted = Inaudible(h);
    out.Name(TrackName(h, report.muted));
    const Pass pass = ReadPass(slot);
    const uint8_t channel = h.channel & MIDI_CHANNEL_MASK;
    const bool mix = IsMixTrack(slot);
    if (NeedsChannelProgram(pass)) {
        const uint8_t program[2] = {static_cast<uint8_t>(MIDI_PROGRAM_CHANGE | channel),
                                    songModel.channelSettings.channelPrograms[channel]};
        out.Channel(0, program, 2);
    }
    // A loop of no length would never bring start up to songEnd, so it is written as a single
    // pass.
    const bool loops = h.loop != 0 && pass.lengthTicks > 0;
    // Indexed by the key as written, after transposition, so that silence releases the same keys
    // the file switched on.
    bool sounding[MIDI_HIGHEST_NOTE + 1] = {};
    auto silence = [&](uint64_t tick) {
        for (int key = 0; key <= MIDI_HIGHEST_NOTE; ++key) {
            if (!sounding[key]) continue;
            // The release is a note-on with velocity 0, which MIDI treats as a note-off.
            const uint8_t off[3] = {static_cast<uint8_t>(MIDI_NOTE_ON | channel),
                                    static_cast<uint8_t>(key), 0};
            out.Channel(tick, off, 3);
            sounding[key] = false;
        }
    };
    // With a loop of 480 ticks and a song end of 1200, the passes run 0-480, 480-960 and 960-1200,
    // the last one cut short. The loop is left before its own increment, so passes is 2 there and
    // the increment below makes it 3.
    uint64_t start = 0;
    for (report.passes = 0;; ++report.passes) {
        const uint64_t end = loops ? std::min(start + pass.lengthTicks, songEnd) : pass.lengthTicks;
        for (const PassEvent& e : pass.events) {
            const uint64_t tick = start + Quantized(e.tick, h.quantize);
            // The end tick belongs to the next pass, so an event that falls on it or is quantized
            // onto it is left out. A note-off lost this way is made good by silence(end).
            if (loops && tick >= end) break;
            uint8_t m[3] = {};
            const uint8_t* bytes = pass.bytes.data() + e.offset;
            if (bytes[0] == MIDI_SYSEX_START) {
                out.Sysex(tick, bytes, e.length);
                continue;
            }
            // A message may be shorter than three bytes. The copy leaves the pass untouched, since
            // later passes read the same bytes again.
            for (uint32_t i = 0; i < e.length && i < 3; ++i) m[i] = bytes[i];
            const uint8_t kind = m[0] & MIDI_KIND_MASK;
            if (kind == MIDI_NOTE_ON || kind == MIDI_NOTE_OFF) {
                m[0] = static_cast<uint8_t>(kind | channel);
                m[1] = Transposed(m[1], h.transpose);
                const bool on = kind == MIDI_NOTE_ON && m[2] != 0;
                sounding[m[1]] = on;
                report.notes += on;
            } else if (!mix) {
                m[0] = static_cast<uint8_t>(kind | channel);
            }
            out.Channel(tick, m, e.length);
        }
        // Must come after the pass's events and before the next pass, so that a key held over the
        // loop point is released before it is struck again.
        silence(end);
        start = end;
        if (!loops || start >= songEnd) break;
    }
    ++report.passes;
    report.endTick = start;
    return report;
}

// The bars an entry of the list governs, up to the next entry.
uint32_t BarsOf(const SignatureNode& n) {
    // The last entry gives 0 because its stretch has no end here, and so does an entry whose
    // successor is not at a later bar, which keeps the unsigned difference from wrapping.
    return n.next != nullptr && n.next->bar > n.bar ? uint32_t{n.next->bar} - n.bar : 0;
}

MeterTempo SongDefaultMeter() {
    return MeterTempo{engineSettings.beatsPerBar, engineSettings.beatUnit, engineSettings.tempo};
}

void PutTempo(TrackOut& out, uint64_t tick, uint8_t bpm) {
    // Adding half the divisor rounds to the nearest microsecond: 110 beats per minute is 545454.5
    // and gives 545455. The value goes out as three bytes, high byte first.
    const uint32_t us = (US_PER_MINUTE + bpm / 2) / (bpm == 0 ? 1 : bpm);
    out.Meta(
        tick, SMF_META_TEMPO,
        {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)});
}

// The file holds the denominator as a power of two, and the loop finds the largest one not above
// it: 8 gives a shift of 3.
void PutSignature(TrackOut& out, uint64_t tick, uint8_t numerator, uint8_t denominator) {
    uint8_t shift = 0;
    while (shift < 7 && (2u << shift) <= denominator) ++shift;
    out.Meta(tick, SMF_META_TIME_SIGNATURE,
             {numerator, shift, MidiClocksPerBeat(denominator), NOTATED_32NDS_PER_QUARTER});
}

// Tempo and signature at bar 1 and wherever the signature list changes
// them; returns the tick of the last change.
uint64_t WriteConductor(TrackOut& out) {
    out.Name(Cp437ToUtf8(ShortStringView(songModel.songName)));
    const SignatureNode* n = songModel.signatureList;
    // The values at tick 0 are written unconditionally; from then on last holds what is in force,
    // and only a difference from it is written.
    MeterTempo last = n != nullptr ? MeterOf(*n) : SongDefaultMeter();
    PutSignature(out, 0, last.beatsPerBar, last.beatUnit);
    PutTempo(out, 0, last.tempoBpm);
    uint64_t tick = 0;
    for (; n != nullptr && n->next != nullptr; n = n->next) {
        // A change is placed by adding up the stretches before it, each with its own bar length:
        // four bars of 4/4 at 480 ticks put the entry for bar 5 at tick 1920.
        tick += BarsOf(*n) * TicksPerBar(MeterOf(*n), SMF_EXPORT_TICKS_PER_QUARTER);
        const MeterTempo m = MeterOf(*n->next);
        if (m.beatsPerBar != last.beatsPerBar || m.beatUnit != last.beatUnit)
            PutSignature(out, tick, m.beatsPerBar, m.beatUnit);
        if (m.tempoBpm != last.tempoBpm) PutTempo(out, tick, m.tempoBpm);
        last = m;
    }
    return tick;
}

// The bars that hold the first `ticks` ticks, stretch by stretch of the list.
uint32_t BarsUpTo(uint64_t ticks) {
    // A bar begun counts as a whole one. With four bars of 480 ticks and then 3/4 bars of 360,
    // 2000 ticks pass the first 1920 and leave 80, which take one more bar: 5. Exactly 1920 ticks
    // stay in the first stretch and give 4. A bar length of 0 ends the count before it can be
    // divided by.
    uint32_t bars = 0;
    uint64_t at = 0;
    for (const SignatureNode* n = songModel.signatureList; n != nullptr; n = n->next) {
        const uint64_t barTicks = TicksPerBar(MeterOf(*n), SMF_EXPORT_TICKS_PER_QUARTER);
        if (n->next == nullptr || barTicks == 0) {
            return barTicks == 0
                       ? bars
                       : bars + static_cast<uint32_t>((ticks - at + barTicks - 1) / barTicks);
        }
        const uint64_t stretch = BarsOf(*n) * barTicks;
        if (at + stretch >= ticks)
            return bars + static_cast<uint32_t>((ticks - at + barTicks - 1) / barTicks);
        at += stretch;
        bars += BarsOf(*n);
    }
    const uint64_t barTicks = TicksPerBar(SongDefaultMeter(), SMF_EXPORT_TICKS_PER_QUARTER);
    return barTicks == 0 ? 0 : static_cast<uint32_t>((ticks + barTicks - 1) / barTicks);
}

}  // namespace

// Loop tracks count only when no other track has any length, since they are repeated to fill the
// song and do not set its end. Without tracks the result is 0.
uint64_t SongLengthTicks() {
    uint64_t longest = 0;
    uint64_t longestLoop = 0;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        const TrackHeader* h = songModel.trackHeaders[slot];
        if (h == nullptr) continue;
        const uint64_t length = ReadPass(slot).lengthTicks;
        uint64_t& into = h->loop != 0 ? longestLoop : longest;
        into = std::max(into, length);
    }
    return longest > 0 ? longest : longestLoop;
}

std::vector<uint8_t> ExportSmf(SmfExportReport& report) {
    report = SmfExportReport{};
    // Needed before any track is written, because loop tracks are repeated up to this length.
    report.lengthTicks = SongLengthTicks();
    report.bars = BarsUpTo(report.lengthTicks);
    std::vector<TrackOut> tracks(1);
    const uint64_t lastChange = WriteConductor(tracks[0]);
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (songModel.trackHeaders[slot] == nullptr) continue;
        // The new chunk is added before its reference is handed out, as growing the vector may
        // move the chunks. Chunk i matches report.tracks[i - 1], since chunk 0 is the conductor
        // and empty slots add to neither list.
        tracks.emplace_back();
        report.tracks.push_back(WriteSongTrack(slot, report.lengthTicks, tracks.back()));
    }
    const uint16_t count = static_cast<uint16_t>(tracks.size());
    const uint8_t header[] = {'M',
                              'T',
                              'h',
                              'd',
                              0,
                              0,
                              0,
                              6,
                              0,
                              1,  // format 1
                              static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count),
                              static_cast<uint8_t>(SMF_EXPORT_TICKS_PER_QUARTER >> 8),
                              static_cast<uint8_t>(SMF_EXPORT_TICKS_PER_QUARTER)};
    Bytes file(header, header + sizeof header);
    // The signature list may go on after the music ends, so the conductor lasts until the later of
    // the two.
    tracks[0].WriteTo(file, std::max(report.lengthTicks, lastChange));
    for (size_t i = 1; i < tracks.size(); ++i)
        tracks[i].WriteTo(file, report.tracks[i - 1].endTick);
    return file;
}
