// The controller-name table.
#include "shell/screen/controller_names.h"

namespace {

// Turns a controller number into a fixed-width name by searching a table of inclusive ranges, with
// one shared text for numbers in no range. A compile-time check holds the table's names to
// CONTROLLER_NAME_LENGTH.
struct NamedRange {
    int first, last;
    const char* name;
};

constexpr NamedRange CONTROLLER_NAMES[] = {
    {1, 1, "Mod. Wheel "},     {2, 2, "Breath Cont"},     {4, 4, "Foot Cont  "},
    {5, 5, "Porta Time "},     {6, 6, "Data MSB   "},     {7, 7, "Volume     "},
    {8, 8, "Balance    "},     {10, 10, "Pan        "},   {11, 11, "Expression "},
    {16, 19, "General    "},   {32, 63, "LSB 0-31   "},   {64, 64, "Sustain    "},
    {65, 65, "Portamento "},   {69, 69, "Hold 2     "},   {80, 83, "General    "},
    {91, 91, "External   "},   {92, 92, "Tremolo    "},   {93, 93, "Chorus     "},
    {94, 94, "Celeste    "},   {95, 95, "Phaser     "},   {96, 96, "Data Inc   "},
    {97, 97, "Data Dec   "},   {98, 98, "Non Reg LSB"},   {99, 99, "Non Reg MSB"},
    {100, 100, "RPC LSB    "}, {101, 101, "RPC MSB    "}, {121, 127, "Chan Mode  "},
};

// The check below covers only the table, so this text must be kept at 11 characters by hand.
constexpr const char* UNDEFINED_NAME = "Undefined  ";

constexpr bool AllNamesFit() {
    for (const NamedRange& r : CONTROLLER_NAMES) {
        int n = 0;
        while (r.name[n] != '\0') ++n;
        if (n != CONTROLLER_NAME_LENGTH) return false;
    }
    return true;
}
static_assert(AllNamesFit(), "every controller name is 11 characters");

}  // namespace

const char* ControllerName(int number) {
    // The first matching range wins, so ranges should not overlap: 17 finds 16 to 19, while 3
    // finds none.
    for (const NamedRange& r : CONTROLLER_NAMES)
        if (number >= r.first && number <= r.last) return r.name;
    return UNDEFINED_NAME;
}
