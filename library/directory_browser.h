// The directory browser of OPTIONS "CHANGE DIRECTORY" and the new
// directories of "MAKE DIRECTORY". The browser shows the drives (at a
// root), the subdirectories and the songs of browsePath, eight lines at a
// time; Enter on a directory enters it and makes it the program's current
// directory, where every later file operation takes place, with every list
// of names built again from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/directory_list.h"

constexpr int BROWSE_LINES = 8;

struct DirectoryBrowserState {
    bool browserShown = false;
    std::string browsePath;  // "" until the browser or MAKE DIRECTORY first runs
    std::vector<BrowseEntry> browseList;
    uint16_t browseCount = 0;
    uint16_t browseTop = 0;  // the entry (0-based) on line 0
    uint8_t browseLine = 0;  // the selected line
};
extern DirectoryBrowserState directoryBrowser;

// Window geometry: entry line j covers y BROWSE_LIST_TOP + 9 j to + 7.
constexpr int BROWSE_LEFT = 400, BROWSE_RIGHT = 631;
constexpr int BROWSE_TOP = 12;
constexpr int BROWSE_LIST_TOP = 58;
constexpr int BROWSE_LINE_STEP = 9;
constexpr int BOX_BROWSER = 10;
constexpr int BOX_OPTION = 11;

// OPTIONS H: the browser at the program's current directory.
void OpenDirectoryBrowser();
// Restores the screen under the window.
void CloseDirectoryBrowser();
// Shows path: the entries read afresh, the first page, the first line.
void ShowDirectory(const std::string& path);
// Enter: a directory entry is entered and becomes current. False when the
// selected line holds no directory.
bool EnterDirectoryEntry();
// PgDn, PgUp, Home, End; false for other scan codes.
bool PageDirectoryList(uint8_t scanCode);
// Right and Left at a drive root: the next or previous drive that exists.
void StepBrowseDrive(bool next);
// Makes path the program's current drive and directory and builds the
// song, pattern and bank lists from it. A DOS error number.
int ChangeDirectory(const std::string& path);
// OPTIONS D: asks a name and creates that directory inside the browse path.
void MakeDirectoryCommand();

// What of the browser lies under a point (the arrow's tip): a drive cell
// (at a drive root) or an entry line.
struct BrowserHit {
    bool inside = false;
    int drive = -1;  // 0 for A: to 5 for F:
    int line = -1;   // 0 to BROWSE_LINES - 1, only a line holding an entry
};
BrowserHit BrowserAt(int x, int tipY);
// A click on a drive shows it (when it exists); a click on an entry
// selects it, and a directory is entered as with Enter.
void ClickInBrowser(const BrowserHit& hit);
