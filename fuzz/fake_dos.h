// An in-memory stand-in for the DOS file services, so the fuzz targets run
// the song readers without a disk and without the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void FakeDosClear();
void FakeDosPut(const std::string& name, const uint8_t* data, std::size_t size);
// The names of every file there, in capitals.
std::vector<std::string> FakeDosNames();
