// The track model's edits the record workflow makes, in a unit of their own
// (the model's column names and the screen's would clash in one).
#pragma once

#include <string_view>

// The take of several channels split by channel and, when that succeeded,
// the source deleted. nullptr, or the refusal's text.
const char* SplitTakeByChannel(int slot);
void SetTakeChannel(int slot, int channel);
// Refused (false) for a comment that would make a mix track.
bool StoreTrackComment(int slot, std::string_view comment);
bool TakesCommentCharacter(char c);
const char* MixTrackRefusal();
