// The banks in memory and the bank window: the eight slots reused oldest
// first with the question for the ninth bank, and the moves of the
// selection in the operation and slot columns.
#include <gtest/gtest.h>

#include <string>

#include "library/bank_window.h"
#include "library/library_commands.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "shell/menus.h"
#include "shell_fixture.h"
#include "song/bank_edit.h"

namespace {

class BankWindowTest : public ShellTest {
  protected:
    // Banks B01 ... listed in BNK_PAT.NDX, each with one pattern in slot 1.
    void MakeBanks(int count) {
        for (const std::string& name : NumberedNames("B", count)) {
            int error = 0;
            const BankName bank = MakeShortString<BANK_NAME_LENGTH>(name);
            ASSERT_EQ(CreateBankFiles(bank, error), NewBankResult::MADE);
            PatternDescriptor d = EmptySlotDescriptor();
            d.name = MakeShortString<PATTERN_NAME_LENGTH>("P" + name);
            ASSERT_EQ(StoreInBankSlot(bank, 1, d, {0, 0xF9}), DOS_OK);
        }
        ASSERT_TRUE(OpenMenu('L'));
        ASSERT_TRUE(ChooseEntry('B'));
    }
    static std::string InSlot(int k) {
        return std::string(ShortStringView(transferLists.bankSlots[k].name));
    }
};

TEST_F(BankWindowTest, EightBanksFillTheSlotsAndTheNinthAsksToReplaceTheOldest) {
    MakeBanks(10);
    for (int position = 1; position <= 8; ++position) LoadBankAt(position);
    EXPECT_EQ(InSlot(0), "B01");
    EXPECT_EQ(InSlot(7), "B08");
    EXPECT_TRUE(transferLists.bankSlotsWrapped);
    EXPECT_EQ(transferLists.nextBankSlot, 8);
    // The same bank again, also under its name in other letters: shown
    // from its slot, no question.
    LoadBankAt(3);
    EXPECT_EQ(transferLists.shownBank, 2);
    libraryLists.bankList.push_back({MakeShortString<BANK_NAME_LENGTH>("b04"), 0});
    ++libraryLists.bankCount;
    LoadBankAt(libraryLists.bankCount);
    EXPECT_EQ(transferLists.shownBank, 3);
    // The ninth: N (and Esc) keep every bank.
    TypeKeys("n", false);
    LoadBankAt(9);
    PushKey(KEY_ESC, 0);
    LoadBankAt(9);
    EXPECT_EQ(InSlot(0), "B01");
    EXPECT_EQ(transferLists.shownBank, 3);
    // J replaces the oldest, then the next oldest.
    TypeKeys("j", false);
    LoadBankAt(9);
    EXPECT_EQ(InSlot(0), "B09");
    EXPECT_EQ(transferLists.nextBankSlot, 1);
    TypeKeys("J", false);
    LoadBankAt(10);
    EXPECT_EQ(InSlot(1), "B10");
    EXPECT_EQ(transferLists.nextBankSlot, 2);
    EXPECT_EQ(transferLists.shownBank, 1);
    EXPECT_EQ(std::string(ShortStringView(transferLists.bankWindowNames[0])), "PB10");
}

TEST_F(BankWindowTest, TheSelectionMovesWithinItsColumnAndBetweenTheColumns) {
    MakeBanks(1);
    LoadBankAt(1);
    ASSERT_TRUE(transferLists.transferListOpen);
    EXPECT_EQ(transferLists.transferOperation, TRANSFER_TRANSMIT);
    // The operation column: no wrap at either end.
    struct OperationStep {
        uint8_t key, operation;
    };
    for (const OperationStep& s : {OperationStep{SCAN_DOWN, TRANSFER_TRANSMIT},
                                   {SCAN_UP, TRANSFER_RECEIVE},
                                   {SCAN_UP, TRANSFER_DELETE},
                                   {SCAN_UP, TRANSFER_DELETE},
                                   {SCAN_DOWN, TRANSFER_RECEIVE}}) {
        MoveInTransferList(s.key);
        EXPECT_EQ(transferLists.transferOperation, s.operation);
    }
    ChooseInTransferList();
    EXPECT_TRUE(transferLists.operationFixed);
    // The slot columns.
    struct SlotStep {
        uint8_t from, key, to, column;
    };
    const SlotStep steps[] = {
        {16, SCAN_DOWN, 16, LEFT_SLOT_COLUMN},   {1, SCAN_UP, 1, LEFT_SLOT_COLUMN},
        {5, SCAN_RIGHT, 21, RIGHT_SLOT_COLUMN},  {21, SCAN_LEFT, 5, LEFT_SLOT_COLUMN},
        {21, SCAN_RIGHT, 21, RIGHT_SLOT_COLUMN}, {5, SCAN_LEFT, 5, LEFT_SLOT_COLUMN},
        {17, SCAN_UP, 17, RIGHT_SLOT_COLUMN},    {32, SCAN_DOWN, 32, RIGHT_SLOT_COLUMN},
        {20, SCAN_DOWN, 21, RIGHT_SLOT_COLUMN},  {7, SCAN_UP, 6, LEFT_SLOT_COLUMN},
    };
    for (const SlotStep& s : steps) {
        transferLists.selectedSlot = s.from;
        transferLists.selectedColumn = s.from <= 16 ? LEFT_SLOT_COLUMN : RIGHT_SLOT_COLUMN;
        MoveInTransferList(s.key);
        EXPECT_EQ(transferLists.selectedSlot, s.to) << "from " << int(s.from);
        EXPECT_EQ(transferLists.selectedColumn, s.column) << "from " << int(s.from);
    }
    // Closing the menu closes the window.
    CloseMenu();
    EXPECT_FALSE(transferLists.transferListOpen);
}

TEST_F(BankWindowTest, ABankOfAnotherDirectoryIsForgotten) {
    MakeBanks(2);
    LoadBankAt(1);
    LoadBankAt(2);
    ForgetBanksInMemory();
    EXPECT_FALSE(transferLists.transferListOpen);
    EXPECT_FALSE(transferLists.bankSlots[0].used);
    EXPECT_EQ(transferLists.nextBankSlot, 0);
    EXPECT_FALSE(transferLists.bankSlotsWrapped);
}

}  // namespace
