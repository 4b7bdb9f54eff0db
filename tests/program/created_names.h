// Every name each direction of a run creates, in order, with the message
// of the step that creates it and what is left in the directory when that
// step fails.
#pragma once

#include <string>
#include <vector>

namespace veltrix::testing {

struct CreatedName {
  std::string op, name, message;
  std::vector<std::string> left;
};

inline const CreatedName kCreatedNames[] = {
    {"-s", "scwork", "\n\nERROR - Cannot write file - scwork\n\n", {"LETTER.TXT", "scwork"}},
    {"-s", "ps1.scr", "\n\nERROR - Cannot open encoding file.\n\n", {"LETTER.TXT", "ps1.scr", "scwork"}},
    {"-s", "ps2.scr", "\n\nERROR - Cannot open assembly output file.\n\n", {"LETTER.TXT", "ps2.scr", "scwork"}},
    {"-s", "ps3.scr", "\n\nERROR Cannot open final output file.\n\n", {"LETTER.TXT", "ps3.scr", "scwork"}},
    {"-s", "scwork.SCR", "\n\nERROR - Cannot open output file.\n\n", {"LETTER.TXT", "scwork", "scwork.SCR"}},
    {"-s", "LETTER.SCR", "\n\nERROR - Cannot write file - LETTER.SCR\n\n", {"LETTER.SCR", "LETTER.TXT"}},
    {"-u", "scwork.SCR", "\n\nERROR - Cannot write file - scwork.SCR\n\n", {"LETTER.SCR", "scwork.SCR"}},
    {"-u", "psx.usr", "\n\nERROR - Cannot open Decryption file.\n\n", {"LETTER.SCR", "psx.usr", "scwork.SCR"}},
    {"-u", "ps0.usr", "\n\nERROR - Cannot open output file.\n\n", {"LETTER.SCR", "ps0.usr", "psx.usr", "scwork.SCR"}},
    {"-u", "ps1.usr", "\n\nERROR - Cannot open unscramble file.\n\n", {"LETTER.SCR", "ps1.usr", "scwork.SCR"}},
    {"-u", "ps2.usr", "\n\nERROR - Cannot open dissassembly file.\n\n", {"LETTER.SCR", "ps2.usr", "scwork.SCR"}},
    {"-u", "scwork", "\n\nERROR - Cannot open output file.\n\n", {"LETTER.SCR", "scwork", "scwork.SCR"}},
    {"-u", "LETTER", "\n\nERROR - Cannot write file - LETTER\n\n", {"LETTER", "LETTER.SCR"}},
};

}  // namespace veltrix::testing
