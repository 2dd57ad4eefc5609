// A song as kaltool dump shows it, for the tests that read a saved song back.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

// Its signature lines and, per track number, its header line, its comment
// and the items of each bar on one line ("|" between items).
struct Dump {
    std::vector<std::string> signatures;
    std::map<int, std::vector<std::string>> bars;
    std::map<int, std::string> headers, comments;
};

inline Dump ParseDump(const std::string& text) {
    Dump dump;
    std::istringstream in(text);
    int track = 0;
    bool inSignatures = false, inEnd = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("signatures", 0) == 0) {
            inSignatures = true;
        } else if (line.rfind("track ", 0) == 0) {
            inSignatures = false;
            track = std::stoi(line.substr(6));
        } else if (inSignatures && line.rfind("  bar ", 0) == 0) {
            dump.signatures.push_back(line.substr(2));
        } else if (track != 0 && line.rfind("  comment", 0) == 0) {
            dump.comments[track] = line.substr(10);
        } else if (track != 0 && line.rfind("  channel", 0) == 0) {
            dump.headers[track] = line.substr(2);
        } else if (track != 0 && line.rfind("  bar ", 0) == 0) {
            dump.bars[track].push_back("");
            inEnd = false;
        } else if (track != 0 && line == "  end") {
            inEnd = true;
        } else if (track != 0 && line.rfind("    ", 0) == 0 && !inEnd) {
            std::string& bar = dump.bars[track].back();
            bar += (bar.empty() ? "" : "|") + line.substr(4);
        }
    }
    return dump;
}
