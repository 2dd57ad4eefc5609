#include "library/library_commands.h"

TransferListState transferLists;

void ChooseOptionEntry(char) {}
void StepOptionValue(bool) {}
bool OptionTableActive() {
    return false;
}
void KeyInOptionValue() {}
void MidiThruStep() {}
void SendChannelTable() {}
void CreatePattern() {}
void CreateBank() {}
void LoadPatternAt(int) {}
void LoadBankAt(int) {}
void LeavePatternMode() {}
void RestorePatternModeSettings() {}
void NamePattern() {}
void StepPatternColumn(int, bool) {}
void KeyInPatternColumn(int) {}
void MoveInTransferList(uint8_t) {}
void CloseTransferList() {}
void ShowParentDirectory() {}
void ScrollDirectoryList(bool) {}
