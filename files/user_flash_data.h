#pragma once
// The word lines of a user-flash data file (internal; tests use it directly).
#include <optional>
#include <string_view>

namespace bitstream::detail {

// The groups X, Y and DATA of "[X:Y] DATA" in a line.
struct WordLine {
    std::string_view x, y, data;
};

// The first match of "\[((\w+):(\w+))\]\s+(\w+)" in the line, found on its
// bytes: the expression's \w and \s are ASCII classes, so no other byte can
// match, and each run of them is taken whole, as the expression takes it.
std::optional<WordLine> matchWordLine(std::string_view line);

}  // namespace bitstream::detail
