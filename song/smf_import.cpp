// Standard MIDI File import: the file's events grouped into tracks, its
// ticks brought to 120 per quarter note, its tempo map and time signatures
// laid on bar lines, and each track's stream built bar by bar.
#include "song/smf_import.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/cp437.h"
#include "platform/smf_read.h"
#include "song/midi.h"
#include "song/song_files.h"
#include "song/song_index.h"
#include "song/stream_builder.h"
#include "song/time_math.h"

namespace {

constexpr uint16_t SONG_TICKS_PER_QUARTER = TIMEBASE_TABLE[DEFAULT_TIMEBASE_INDEX];
// Bar numbers are 16-bit, and the end bar follows the last bar of music.
constexpr uint32_t MAX_SONG_BARS = 0xFFFE;
// Apply brings a tempo outside these limits to the nearer one and leaves a remark.
constexpr uint8_t MIN_TEMPO_BPM = 8;
constexpr uint8_t MAX_TEMPO_BPM = 240;
constexpr uint32_t US_PER_MINUTE = 60'000'000;
// The song's denominators run from halves to sixteenths.
constexpr uint8_t MAX_SONG_DENOMINATOR_SHIFT = 4;
// A time signature with a higher power is counted as dropped. Up to this one, SongSignature
// rewrites what the song cannot hold.
constexpr uint8_t MAX_SMF_DENOMINATOR_SHIFT = 7;
constexpr int NO_CHANNEL = -1;  // a track of system exclusive alone
constexpr size_t MOVED_BARS_LISTED = 8;
constexpr const char* SYSEX_TRACK_NAME = "SYSEX";

// Offset and length point into the importer's common byte pool, so merging two tracks moves only
// these records and never the message bytes.
struct Message {
    uint64_t tick = 0;  // at 120 per quarter note
    uint32_t offset = 0;
    uint32_t length = 0;
};

// A song track in the making: the messages of one channel in one file track. A file track that
// uses three channels gives three groups, and MergeDown joins groups again only when there are too
// many.
struct Group {
    uint16_t smfTrack = 0;
    int channel = NO_CHANNEL;
    std::vector<Message> messages;
    uint64_t lengthTicks = 0;
    uint16_t bars = 0;
    uint32_t notes = 0;
    int program = -1;
    std::string name;  // as the file has it
};

// Either a tempo or a time signature, as the tempo flag tells; only the fields of that kind are
// filled. The tick is where the file has it, not yet a bar line.
struct Change {
    uint64_t tick = 0;
    bool tempo = false;
    uint32_t bpm = 0;
    uint8_t numerator = 0;
    uint8_t denominatorShift = 0;  // the file's power of two
};

struct Entry {
    uint16_t bar = 1;
    MeterTempo meter;
};

bool SameMeter(const MeterTempo& a, const MeterTempo& b) {
    return a.beatsPerBar == b.beatsPerBar && a.beatUnit == b.beatUnit && a.tempoBpm == b.tempoBpm;
}

uint64_t SongTicks(uint64_t fileTicks, uint16_t division, double* largestRounding) {
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(fileTicks) * SONG_TICKS_PER_QUARTER;
    const uint64_t rest = static_cast<uint64_t>(scaled % division);
    if (largestRounding != nullptr) {
        const double shift = double(std::min(rest, division - rest)) / division;
        *largestRounding = std::max(*largestRounding, shift);
    }
    return static_cast<uint64_t>((scaled + division / 2) / division);
}

// The lead byte gives the character's length, and the bytes after it must have the form 10xxxxxx.
// A continuation byte in the lead's place or a character cut off by the end of the text fails; an
// empty text passes.
bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80    ? 1
                              : lead >= 0xF0 ? 4
                              : lead >= 0xE0 ? 3
                              : lead >= 0xC0 ? 2
                                             : 0;
        if (length == 0 || lead >= 0xF8 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// A name from the file as a track comment: UTF-8 when it is valid UTF-8,
// else Latin-1; control characters as blanks; code page 437, 20 characters.
ShortString<COMMENT_LENGTH> CommentOf(std::string_view raw) {
    std::string utf8;
    if (IsValidUtf8(raw)) {
        utf8 = raw;
    } else {
        for (char c : raw) {
            const auto b = static_cast<uint8_t>(c);
            if (b < 0x80) {
                utf8 += c;
            } else {
                // Latin-1 codes equal the Unicode ones, so two UTF-8 bytes are enough: 0xE9
                // becomes 0xC3, 0xA9.
                utf8 += static_cast<char>(0xC0 | (b >> 6));
                utf8 += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
    }
    // Going byte by byte is harmless to longer characters, as all their bytes are 0x80 or above.
    for (char& c : utf8) {
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    std::string text = Utf8ToCp437(utf8);
    // Blanks are trimmed before the text is cut to length, so leading ones do not use up room in
    // the comment. A name of blanks only becomes empty.
    const size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? "" : text.substr(first);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return MakeShortString<COMMENT_LENGTH>(text);
}

// The song's form of the file's signature n/2^shift: the same bar length in
// halves to sixteenths where there is one.
bool SongSignature(uint8_t n, uint8_t shift, uint8_t& numerator, uint8_t& denominator) {
    // Whole notes are counted as halves: 3/1 becomes 6/2. Above 127 the doubled number no longer
    // fits a byte, so 255 is used and the result is reported as inexact.
    if (shift == 0) {
        numerator = static_cast<uint8_t>(n <= 127 ? 2 * n : 255);
        denominator = 2;
        return n <= 127;
    }
    if (shift <= MAX_SONG_DENOMINATOR_SHIFT) {
        numerator = n;
        denominator = static_cast<uint8_t>(1u << shift);
        return true;
    }
    // Each power above sixteenths halves the numerator, rounding a half up: 6/32 becomes 3/16
    // exactly, while 5/32 also becomes 3/16 but returns false. 1/64 would round to 0 and is held
    // at 1, because a bar must have some length. The outputs are filled in either case; false only
    // tells the caller that the bar length changed.
    const unsigned excess = shift - MAX_SONG_DENOMINATOR_SHIFT;
    const unsigned rounded = (n + (1u << (excess - 1))) >> excess;
    numerator = static_cast<uint8_t>(std::max(1u, rounded));
    denominator = 1u << MAX_SONG_DENOMINATOR_SHIFT;
    return (n & ((1u << excess) - 1)) == 0;
}

std::string Quoted(const ShortString<COMMENT_LENGTH>& comment) {
    std::string text(1, '"');
    text += Cp437ToUtf8(ShortStringView(comment));
    text += '"';
    return text;
}

// Keeps references to the file and the report, so both must outlive it. It gathers state in its
// members as it goes and is meant for a single Run.
class Importer {
  public:
    Importer(const SmfFile& file, SmfImportReport& report) : file_(file), report_(report) {}

    // The order matters. LayBars needs the final groups to find the song's end and each track's
    // bars, BuildTrack needs the bar lines, and ApplySettings needs the entries and the programs.
    // On false the song may be half built, and ImportSmf clears it.
    bool Run(std::string& error) {
        Collect();
        if (groups_.empty()) {
            error = "the file holds no MIDI messages: nothing to import";
            return false;
        }
        if (!MergeDown(error) || !LayBars(error)) return false;
        for (size_t slot = 0; slot < groups_.size(); ++slot) {
            if (!BuildTrack(static_cast<int>(slot), groups_[slot], error)) return false;
        }
        ApplySettings();
        return true;
    }

  private:
    const uint8_t* Body(const SmfEvent& e) const { return file_.bytes.data() + e.offset; }

    uint64_t Ticks(uint64_t fileTicks) {
        return SongTicks(fileTicks, file_.division, &report_.largestRoundingTicks);
    }

    // The first pass: each track's lowest channel and its name.
    void Survey() {
        lowestChannel_.assign(file_.trackCount, NO_CHANNEL);
        names_.assign(file_.trackCount, std::string());
        std::vector<bool> trackNamed(file_.trackCount, false);
        // This takes a pass of its own because a name or a lower channel may stand after the first
        // message that needs it. The first track name wins; an instrument name holds the place
        // only until a track name comes.
        for (const SmfEvent& e : file_.events) {
            if (e.kind == SmfEventKind::CHANNEL) {
                const int channel = Body(e)[0] & MIDI_CHANNEL_MASK;
                int& lowest = lowestChannel_[e.track];
                if (lowest == NO_CHANNEL || channel < lowest) lowest = channel;
            } else if (e.kind == SmfEventKind::META && !trackNamed[e.track] &&
                       (e.metaType == SMF_META_TRACK_NAME ||
                        (e.metaType == SMF_META_INSTRUMENT_NAME && names_[e.track].empty()))) {
                names_[e.track].assign(reinterpret_cast<const char*>(Body(e)), e.length);
                trackNamed[e.track] = e.metaType == SMF_META_TRACK_NAME;
            }
        }
    }

    Group& GroupOf(uint16_t track, int channel) {
        // The map keeps groups ordered by file track and then by channel, which later becomes the
        // order of the song's slots. References into a map stay valid when other groups are added.
        auto [it, added] = groupIndex_.try_emplace({track, channel}, Group{});
        if (added) {
            it->second.smfTrack = track;
            it->second.channel = channel;
            it->second.name = names_[track];
        }
        return it->second;
    }

    void AddMessage(Group& g, uint64_t tick, const uint8_t* bytes, uint32_t length) {
        // An offset is stored because the pool may move as it grows.
        const auto offset = static_cast<uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), bytes, bytes + length);
        g.messages.push_back({tick, offset, length});
    }

    void AddChannelMessage(const SmfEvent& e) {
        uint8_t m[3] = {Body(e)[0], 0, 0};
        for (uint32_t i = 1; i < e.length; ++i) m[i] = Body(e)[i];
        const uint8_t kind = m[0] & MIDI_KIND_MASK;
        Group& g = GroupOf(e.track, m[0] & MIDI_CHANNEL_MASK);
        // A note-off is stored as a note-on with velocity 0, so its release velocity is lost. kind
        // still holds the original type, so these do not count as notes below.
        if (kind == MIDI_NOTE_OFF) {
            m[0] = static_cast<uint8_t>(MIDI_NOTE_ON | (m[0] & MIDI_CHANNEL_MASK));
            m[2] = 0;
        }
        if (kind == MIDI_NOTE_ON && m[2] != 0) ++g.notes;
        // Only the group's first program is remembered, for the track header and the channel
        // settings; later changes remain in the stream as messages.
        if (kind == MIDI_PROGRAM_CHANGE && g.program < 0) g.program = m[1];
        AddMessage(g, Ticks(e.tick), m, e.length);
    }

    // System exclusive, whole or in packets (an F0 event without its F7,
    // continued by F7 events); kept when it is F0, data bytes, F7.
    void AddSysexPart(const SmfEvent& e) {
        const uint8_t* body = Body(e);
        if (e.kind == SmfEventKind::SYSEX) {
            // A new start while packets are still awaited means the earlier message never ended;
            // it is counted as dropped and replaced.
            if (!pending_.empty()) ++report_.droppedOtherEvents;
            pending_.assign(body, body + e.length);
            pendingTick_ = e.tick;
        } else if (pending_.empty()) {
            ++report_.droppedOtherEvents;  // an escape: bytes of no message we keep
            return;
        } else {
            pending_.insert(pending_.end(), body, body + e.length);
        }
        if (pending_.back() != MIDI_SYSEX_END) return;  // more packets to come
        // The first and last bytes are left out of the test, since they are the start and end
        // marks. A status byte between them makes the message unusable.
        bool whole = pending_.size() >= 2;
        for (size_t i = 1; i + 1 < pending_.size() && whole; ++i)
            whole = !IsStatusByte(pending_[i]);
        if (whole) {
            // It joins the track's lowest channel, so it needs no song track of its own. In a file
            // track without channel messages that value is NO_CHANNEL, which makes a group of
            // system exclusive alone.
            Group& g = GroupOf(e.track, lowestChannel_[e.track]);
            AddMessage(g, Ticks(pendingTick_), pending_.data(),
                       static_cast<uint32_t>(pending_.size()));
        } else {
            ++report_.droppedOtherEvents;
        }
        pending_.clear();
    }

    void AddMeta(const SmfEvent& e) {
        const uint8_t* body = Body(e);
        // Survey has already taken the names, so they do not count as dropped.
        if (e.metaType == SMF_META_TRACK_NAME || e.metaType == SMF_META_INSTRUMENT_NAME) return;
        if (e.metaType == SMF_META_TEMPO && e.length == 3) {
            const uint32_t us = (uint32_t{body[0]} << 16) | (uint32_t{body[1]} << 8) | body[2];
            // A tempo of 0 would be divided by, so it falls through to the dropped count.
            // Otherwise the result is rounded to whole beats: 500000 microseconds give 120, and
            // 461538 give 130.
            if (us != 0) {
                Change c;
                c.tick = Ticks(e.tick);
                c.tempo = true;
                c.bpm = (US_PER_MINUTE + us / 2) / us;
                changes_.push_back(c);
                return;
            }
        }
        if (e.metaType == SMF_META_TIME_SIGNATURE && e.length >= 4 && body[0] != 0 &&
            body[1] <= MAX_SMF_DENOMINATOR_SHIFT) {
            Change c;
            c.tick = Ticks(e.tick);
            c.numerator = body[0];
            c.denominatorShift = body[1];
            changes_.push_back(c);
            return;
        }
        ++report_.droppedMetaEvents;
    }

    void Collect() {
        Survey();
        uint16_t track = 0;
        for (const SmfEvent& e : file_.events) {
            // A message cannot go on in another file track, so an unfinished one is dropped here.
            // Without this, its bytes would run into the next track's packets.
            if (e.track != track) {
                if (!pending_.empty()) ++report_.droppedOtherEvents;
                pending_.clear();
                track = e.track;
            }
            switch (e.kind) {
                case SmfEventKind::CHANNEL:
                    AddChannelMessage(e);
                    break;
                case SmfEventKind::SYSEX:
                case SmfEventKind::ESCAPE:
                    AddSysexPart(e);
                    break;
                case SmfEventKind::META:
                    AddMeta(e);
                    break;
            }
        }
        if (!pending_.empty()) ++report_.droppedOtherEvents;
        pending_.clear();
        for (auto& [key, g] : groupIndex_) {
            // System exclusive in packets stands at its first packet's tick.
            std::stable_sort(g.messages.begin(), g.messages.end(),
                             [](const Message& a, const Message& b) { return a.tick < b.tick; });
            // The end-of-track time is not the place of any message, so its rounding is kept out
            // of the report.
            const uint64_t end =
                SongTicks(file_.trackEndTicks[g.smfTrack], file_.division, nullptr);
            // The + 1 gives a message that stands exactly on a bar line a bar to be in. With bars
            // of 480 ticks, a last message at 480 makes the length 481 and so two bars, while a
            // track that merely ends at 480 has one.
            g.lengthTicks = std::max(g.messages.empty() ? 0 : g.messages.back().tick + 1, end);
            if (g.lengthTicks == 0) g.lengthTicks = 1;
            groups_.push_back(std::move(g));
        }
        groupIndex_.clear();
        // Tempo and signature events may come from several file tracks, and LayBars takes them in
        // time order. At one tick the file's order holds, so the later event wins.
        std::stable_sort(changes_.begin(), changes_.end(),
                         [](const Change& a, const Change& b) { return a.tick < b.tick; });
    }

    std::string Describe(const Group& g) const {
        std::string text = "file track " + std::to_string(g.smfTrack + 1);
        const ShortString<COMMENT_LENGTH> comment = CommentOf(g.name);
        if (comment.length > 0) {
            text += ' ';
            text += Quoted(comment);
        }
        return text;
    }

    void Merge(size_t into, size_t from, const std::string& why) {
        Group& a = groups_[into];
        Group& b = groups_[from];
        report_.remarks.push_back(why + ": " + Describe(b) + " merged into " + Describe(a));
        // At one tick, the messages of the earlier file track come first.
        const std::vector<Message>& early = b.smfTrack < a.smfTrack ? b.messages : a.messages;
        // std::merge takes from its first range when ticks are equal, so handing over the earlier
        // file track first is what sets the order.
        const std::vector<Message>& late = b.smfTrack < a.smfTrack ? a.messages : b.messages;
        std::vector<Message> both;
        both.reserve(early.size() + late.size());
        std::merge(early.begin(), early.end(), late.begin(), late.end(), std::back_inserter(both),
                   [](const Message& x, const Message& y) { return x.tick < y.tick; });
        a.messages = std::move(both);
        a.lengthTicks = std::max(a.lengthTicks, b.lengthTicks);
        a.notes += b.notes;
        // The receiving track keeps its own program and name, and takes the other's only where it
        // has none. Its channel does not change.
        if (a.program < 0) a.program = b.program;
        if (a.name.empty()) a.name = b.name;
        // Erasing comes last because a and b refer into this vector, and the elements after the
        // erased one move.
        groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(from));
    }

    // Tracks of one channel first (the channel with the most tracks), then
    // tracks of system exclusive alone, into each other or the first track.
    bool MergeDown(std::string& error) {
        // Each round joins two groups, so the loop ends. A tie between channels goes to the lowest
        // one.
        while (groups_.size() > MAX_TRACKS) {
            int counts[MIDI_CHANNELS] = {};
            for (const Group& g : groups_) {
                if (g.channel != NO_CHANNEL) ++counts[g.channel];
            }
            const int busiest =
                static_cast<int>(std::max_element(counts, counts + MIDI_CHANNELS) - counts);
            std::vector<size_t> same;
            // When no channel has two tracks, the channel tracks number at most 16, so a group
            // beyond that is one of system exclusive alone. Those are then the ones to join.
            const int channel = counts[busiest] >= 2 ? busiest : NO_CHANNEL;
            for (size_t i = 0; i < groups_.size(); ++i) {
                if (groups_[i].channel == channel) same.push_back(i);
            }
            if (same.size() >= 2) {
                Merge(same.front(), same.back(),
                      channel == NO_CHANNEL
                          ? std::string("more than 16 tracks")
                          : "more than 16 tracks, channel " + std::to_string(channel + 1));
            } else if (same.size() == 1) {
                // A single such group goes into the first track, or into the second when it is
                // itself the first.
                Merge(same.front() == 0 ? 1 : 0, same.front(), "more than 16 tracks");
            } else {
                error = "more than 16 tracks on different channels";  // 16 channels: cannot be
                return false;
            }
        }
        return true;
    }

    // Bar lines from the signatures, changes moved to the bar line after
    // them, one entry for each bar where metre or tempo changes.
    bool LayBars(std::string& error) {
        uint64_t songEnd = 0;
        for (const Group& g : groups_) songEnd = std::max(songEnd, g.lengthTicks);
        MeterTempo meter;
        uint64_t start = 0;
        size_t next = 0;
        // Walks from bar line to bar line, as a bar's start depends on the signatures of all bars
        // before it. With bars of 480 ticks, a change at 500 is passed over at bar 2 and takes
        // effect at bar 3, tick 960, counted as moved. Changes that meet at one line are applied
        // in order, so the last of each kind holds.
        for (uint32_t bar = 1;; ++bar) {
            // Tested before the bar number is narrowed to 16 bits below.
            if (bar > MAX_SONG_BARS) {
                error = "the file is longer than a song can be (" + std::to_string(MAX_SONG_BARS) +
                        " bars)";
                return false;
            }
            bool moved = false;
            for (; next < changes_.size() && changes_[next].tick <= start; ++next) {
                const Change& c = changes_[next];
                if (c.tick < start) {
                    ++report_.movedChanges;
                    moved = true;
                }
                Apply(c, static_cast<uint16_t>(bar), meter);
            }
            // The report lists only the first few bars, each once, while movedChanges counts every
            // change.
            if (moved && report_.movedToBars.size() < MOVED_BARS_LISTED)
                report_.movedToBars.push_back(static_cast<uint16_t>(bar));
            // Bar 1 gets an entry in any case, so entries_ is never empty when ApplySettings reads
            // its front.
            if (entries_.empty() || !SameMeter(entries_.back().meter, meter))
                entries_.push_back({static_cast<uint16_t>(bar), meter});
            // The last start stored is at or after the song's end. BuildTrack relies on this
            // closing line when it reads barStarts_[bar + 1] for the final bar.
            barStarts_.push_back(start);
            // Changes after the music still get their bars, so the loop can run on beyond songEnd.
            if (start >= songEnd && next == changes_.size()) break;
            start += TicksPerBar(meter, SONG_TICKS_PER_QUARTER);
        }
        for (Group& g : groups_) {
            // The index of the first bar line at or after the track's end is its number of bars:
            // with lines at 0, 480 and 960, a length of 481 finds index 2.
            const auto end = std::lower_bound(barStarts_.begin(), barStarts_.end(), g.lengthTicks);
            g.bars = static_cast<uint16_t>(end - barStarts_.begin());
            report_.bars = std::max(report_.bars, g.bars);
        }
        return true;
    }

    void Apply(const Change& c, uint16_t bar, MeterTempo& meter) {
        char text[128];
        if (c.tempo) {
            // The meter holds the tempo in one byte, so the value is limited before it is
            // narrowed; 300 becomes 240 and is remarked on.
            const uint32_t bpm = std::clamp<uint32_t>(c.bpm, MIN_TEMPO_BPM, MAX_TEMPO_BPM);
            if (bpm != c.bpm) {
                std::snprintf(text, sizeof text, "tempo %u at bar %u brought to %u", c.bpm,
                              unsigned(bar), bpm);
                report_.remarks.push_back(text);
            }
            meter.tempoBpm = static_cast<uint8_t>(bpm);
            return;
        }
        // The meter is set even when the form is inexact; the result only decides whether a remark
        // is made.
        if (!SongSignature(c.numerator, c.denominatorShift, meter.beatsPerBar, meter.beatUnit)) {
            std::snprintf(text, sizeof text, "time signature %u/%u at bar %u became %u/%u",
                          c.numerator, 1u << c.denominatorShift, unsigned(bar), meter.beatsPerBar,
                          meter.beatUnit);
            report_.remarks.push_back(text);
        }
    }

    bool AppendDelay(uint64_t ticks) {
        // One overflow byte stands for each full OVERFLOW_TICKS, and a timing byte always follows,
        // even 0. That byte opens an item, so the caller must append the item's message or mark
        // next. A delay of exactly OVERFLOW_TICKS gives one overflow byte and then 0.
        for (; ticks >= OVERFLOW_TICKS; ticks -= OVERFLOW_TICKS) {
            if (!AppendStreamByte(STREAM_TIMING_OVERFLOW)) return false;
        }
        return AppendStreamByte(static_cast<uint8_t>(ticks));
    }

    bool BuildTrack(int slot, const Group& g, std::string& error) {
        TrackHeader* header = CreateTrack(slot);
        if (header == nullptr) {
            error = "out of memory";
            return false;
        }
        // Only a nameless track of system exclusive gets the fixed name; with a name from the file
        // it keeps that.
        header->comment = g.channel == NO_CHANNEL && g.name.empty()
                              ? MakeShortString<COMMENT_LENGTH>(SYSEX_TRACK_NAME)
                              : CommentOf(g.name);
        // The header needs real values, so a missing channel or program becomes 0. ApplySettings
        // goes by the group instead, and does not take this 0 for a program the file set.
        header->channel = static_cast<uint8_t>(g.channel == NO_CHANNEL ? 0 : g.channel);
        header->program = static_cast<uint8_t>(g.program < 0 ? 0 : g.program);
        header->barCount = g.bars;
        // The append calls below name no slot, so the target must be set before the first of them.
        SetAppendTrack(slot);
        // The tick up to which the stream is written; each delay is counted from here. With bars
        // of 480 ticks, a note at 500 first closes bar 1 with a delay of 480 and then gets a delay
        // of 20.
        uint64_t at = 0;
        size_t bar = 0;
        bool ok = true;
        // The delay up to the bar line belongs to the end-of-bar item, so at moves to the line
        // itself. Once ok is false nothing more is appended.
        auto closeBar = [&] {
            ok = ok && AppendDelay(barStarts_[bar + 1] - at) &&
                 AppendStreamByte(STREAM_END_OF_BAR) && StartNewBar();
            at = barStarts_[++bar];
        };
        for (const Message& m : g.messages) {
            while (ok && m.tick >= barStarts_[bar + 1]) closeBar();
            // Bars before the message have been closed by now, so the difference cannot go below
            // 0. A message on a bar line falls in the bar that starts there.
            ok = ok && AppendDelay(m.tick - at);
            for (uint32_t i = 0; i < m.length && ok; ++i)
                ok = AppendStreamByte(bytes_[m.offset + i]);
            if (!ok) break;
            MarkEventClass(bytes_[m.offset]);
            at = m.tick;
        }
        while (ok && bar < g.bars) closeBar();
        ok = ok && AppendEndOfTrack();
        // Checked after the whole stream is in place: a track can be built without an append
        // failing and still take more chunks than a loaded track may have.
        if (!ok || songModel.chunkCounts[slot] > MAX_LOADED_CHUNKS) {
            error = "track " + std::to_string(slot + 1) + " (" + Describe(g) +
                    ") does not fit: a track holds about " +
                    std::to_string(MAX_LOADED_CHUNKS * CHUNK_CAPACITY / 1000) + " KB of events";
            return false;
        }
        RewindCursor(slot);
        report_.tracks.push_back({slot, g.notes, g.channel == NO_CHANNEL});
        report_.notes += g.notes;
        return true;
    }

    void ApplySettings() {
        // The first entry becomes the song default, so a file without changes needs no signature
        // list. With more entries the list is written in full, bar 1 included.
        const MeterTempo& first = entries_.front().meter;
        engineSettings.tempo = first.tempoBpm;
        engineSettings.beatsPerBar = first.beatsPerBar;
        engineSettings.beatUnit = first.beatUnit;
        engineSettings.metronomeOn = 0;
        songModel.leadInBars = 0;
        // One entry says no more than the song default does.
        if (entries_.size() > 1) {
            for (const Entry& e : entries_)
                AppendSignature(e.bar, e.meter.beatsPerBar, e.meter.beatUnit, e.meter.tempoBpm);
        }
        // Several tracks may share a channel; the first in slot order that sets a program decides
        // for it.
        bool programSet[MIDI_CHANNELS] = {};
        for (const Group& g : groups_) {
            if (g.channel == NO_CHANNEL || g.program < 0 || programSet[g.channel]) continue;
            songModel.channelSettings.channelPrograms[g.channel] = static_cast<uint8_t>(g.program);
            programSet[g.channel] = true;
        }
        // Comes last, when the tracks are all in place.
        RecountTracks();
    }

    const SmfFile& file_;
    SmfImportReport& report_;
    std::vector<int> lowestChannel_;
    std::vector<std::string> names_;
    std::map<std::pair<uint16_t, int>, Group> groupIndex_;
    std::vector<Group> groups_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> pending_;
    uint64_t pendingTick_ = 0;
    std::vector<Change> changes_;
    std::vector<uint64_t> barStarts_;
    std::vector<Entry> entries_;
};

}  // namespace

bool ImportSmf(const uint8_t* data, size_t size, const SongName& name, SmfImportReport& report,
               std::string& error) {
    // The song in memory is replaced before the file is read, so even a failed import leaves an
    // empty song of this name.
    report = SmfImportReport{};
    CreateEmptySong(name);
    SmfFile file;
    if (!ReadSmfEvents(data, size, file, error)) return false;
    // Must come before the importer, which divides by this field as ticks per quarter note.
    if (IsSmpteDivision(file.division)) {
        error =
            "the file counts time in SMPTE frames; only files in ticks per quarter note "
            "can be imported";
        return false;
    }
    Importer importer(file, report);
    if (importer.Run(error)) return true;
    // A track that failed halfway leaves earlier tracks and its own beginning in the song, and
    // remarks in the report; both are cleared so that the caller sees only the error.
    report = SmfImportReport{};
    CreateEmptySong(name);
    return false;
}

SongName SongNameOfPath(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the last extension goes. A dot in first place is part of the name, so the base cannot
    // become empty here.
    const size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    std::string name;
    for (char c : base) {
        if (name.size() == SONG_NAME_LENGTH) break;
        const auto b = static_cast<uint8_t>(c);
        // Skipping continuation bytes leaves the lead byte to stand for the character: "été.mid"
        // becomes "_T_".
        if (b >= 0x80 && b < 0xC0) continue;  // one '_' for a whole UTF-8 character
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        name += IsSongNameCharacter(c) ? c : '_';
    }
    if (name.empty()) name = "SONG";
    SongName song = MakeShortString<SONG_NAME_LENGTH>(name);
    if (!IsSafeSongName(song)) song = MakeShortString<SONG_NAME_LENGTH>(name + "_");  // a device
    return song;
}
