// Code page 437 <-> UTF-8. The table is written as the characters themselves
// and decoded at compile time; the reverse direction searches a sorted copy.
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// 0x01-0x1F as the screen shows them, then 0x7F, then 0x80-0xFF.
constexpr char CONTROL_SYMBOLS[] = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr char DELETE_SYMBOL[] = "⌂";
// Position is the code: eight rows of sixteen, the first character being 0x80. A character added
// or dropped shifts all that follow it.
constexpr char HIGH_HALF[] =
    "ÇüéâäàåçêëèïîìÄÅ"
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    "áíóúñÑªº¿⌐¬½¼¡«»"
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩"
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

// Other characters that have the same glyph: Greek beta, mu and the ohm sign.
constexpr std::pair<char32_t, uint8_t> ALIASES[] = {
    {U'\u03B2', 0xE1}, {U'\u03BC', 0xE6}, {U'\u2126', 0xEA}};

// Above the last Unicode code point, U+10FFFF, so it matches no table entry and Utf8ToCp437 turns
// it into '?'.
constexpr char32_t INVALID = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at text[i], advancing i; INVALID for a
// malformed one (one byte is skipped).
constexpr char32_t DecodeUtf8(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = byte(i++);
    if (lead < 0x80) return lead;
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // A length of 0 is a stray continuation byte, 0x80-0xBF; it must leave here, before the shift
    // by length - 1.
    if (length == 0 || lead >= 0xF8) return INVALID;
    // Keeps the lead's payload bits: five, four or three for lengths 2, 3 and 4. For E2 98 BA the
    // mask is 0x0F, giving 0x2, then 0x98, then 0x263A, the code of ☺.
    char32_t cp = lead & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) {
        // The byte that breaks a sequence is not consumed, so decoding resumes with it.
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return INVALID;
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    return cp;
}

// Fills in ASCII first, then overwrites 0x01-0x1F and 0x7F with their symbols; code 0 stays
// U+0000.
constexpr std::array<char32_t, 256> BuildTable() {
    std::array<char32_t, 256> table{};
    for (int c = 0; c < 0x80; ++c) table[c] = static_cast<char32_t>(c);
    std::string_view controls(CONTROL_SYMBOLS, sizeof CONTROL_SYMBOLS - 1);
    std::string_view high(HIGH_HALF, sizeof HIGH_HALF - 1);
    size_t i = 0;
    for (int c = 0x01; c < 0x20; ++c) table[c] = DecodeUtf8(controls, i);
    i = 0;
    table[0x7F] = DecodeUtf8(std::string_view(DELETE_SYMBOL, sizeof DELETE_SYMBOL - 1), i);
    i = 0;
    for (int c = 0x80; c < 0x100; ++c) table[c] = DecodeUtf8(high, i);
    return table;
}

constexpr std::array<char32_t, 256> CP437 = BuildTable();
// Checks both ends of the symbol runs, where a missing or extra character would show.
static_assert(CP437[0x01] == U'☺' && CP437[0x1F] == U'▼' && CP437[0x8E] == U'Ä' &&
                  CP437[0xE1] == U'ß' && CP437[0xFF] == U'\u00A0',
              "code page 437 table out of step");

struct Reverse {
    char32_t cp;
    uint8_t code;
};

// Sorted by code point, as the binary search in Utf8ToCp437 requires. With the aliases, ß and β
// both lead to 0xE1.
constexpr std::array<Reverse, 256 + std::size(ALIASES)> BuildReverse() {
    std::array<Reverse, 256 + std::size(ALIASES)> reverse{};
    for (int c = 0; c < 256; ++c) reverse[c] = {CP437[c], static_cast<uint8_t>(c)};
    for (size_t a = 0; a < std::size(ALIASES); ++a)
        reverse[256 + a] = {ALIASES[a].first, ALIASES[a].second};
    std::sort(reverse.begin(), reverse.end(),
              [](const Reverse& x, const Reverse& y) { return x.cp < y.cp; });
    return reverse;
}

constexpr auto REVERSE = BuildReverse();

// Three bytes at most, enough for the table, whose characters all lie below U+10000. é, U+00E9,
// becomes C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string Utf8ToCp437(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = DecodeUtf8(utf8, i);
        // ASCII, its control characters included, stays as it is.
        if (cp < 0x80) {
            // The search would lose control characters: 0x0A stands in the table as ◙, so a
            // newline would come out as '?'.
            out += static_cast<char>(cp);
            continue;
        }
        auto it = std::lower_bound(REVERSE.begin(), REVERSE.end(), cp,
                                   [](const Reverse& r, char32_t v) { return r.cp < v; });
        // Characters outside the page, such as €, also become '?', one for each.
        out += it != REVERSE.end() && it->cp == cp ? static_cast<char>(it->code) : '?';
    }
    return out;
}

// Control codes come out as symbols, a newline byte as ◙; Utf8ToCp437 turns them back into the
// same codes.
std::string Cp437ToUtf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size() * 2);
    // The cast keeps codes from 0x80 up from becoming negative indexes where char is signed.
    for (char c : cp437) AppendUtf8(out, CP437[static_cast<uint8_t>(c)]);
    return out;
}
