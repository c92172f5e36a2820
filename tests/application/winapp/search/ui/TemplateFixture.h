// A find template of one group with one pattern: a fixed byte 0x12, a wildcard byte "Byte"
// (bits 8-15) and a 5-bit wildcard "Flags" (bits 16-20).
#pragma once

namespace search::ui::test {

inline constexpr char kOnePatternTemplate[] =
    "strings {\n  G (\"G\")\n  B (\"Byte\")\n  F (\"Flags\")\n}\n"
    "groups $G * * *\n"
    "{ \"P\" * \"OD*\" 0x12 $B 0x?? $F 0b????? }\n";

}  // namespace search::ui::test
