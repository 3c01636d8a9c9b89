// Small text helpers every host shares: names as people type them, paths,
// and the closest of several names to a typo.
#pragma once

#include <string>
#include <vector>

namespace dm {

std::string Lower(std::string s);
// The part of a path after its last '/', and the folder before it ("." for
// none, "/" for the root).
std::string BaseName(const std::string& path);
std::string FolderOf(const std::string& path);
// The candidate closest to what was typed, or "" when none is close enough
// to suggest: names compared as port symbols (case, spaces and punctuation
// alike), a part of a name as good as one typo.
std::string ClosestName(const std::string& typed, const std::vector<std::string>& candidates);

// Text in double quotes with '"' and '\\' escaped by a backslash, as Turtle
// and C++ string literals both read it.
std::string EscapedQuoted(const std::string& text);

}  // namespace dm
