#pragma once
// How far apart two words are, for pointing out a misspelt word.

#include <cstddef>
#include <string_view>

namespace orvane {

// The number of edits (inserting, deleting or changing a character, or swapping two
// neighbours) that turn `a` into `b`; bytes are compared as they are.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace orvane
