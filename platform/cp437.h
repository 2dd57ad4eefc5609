// Code page 437 at the edges: the program's texts are UTF-8 in the source,
// the screen and the files use code page 437.
#pragma once

#include <string>
#include <string_view>

// Characters without a code-page-437 form become '?'.
std::string Utf8ToCp437(std::string_view utf8);
std::string Cp437ToUtf8(std::string_view cp437);
