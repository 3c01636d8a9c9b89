/*
 * Text helpers for names and paths, of which ClosestName is the one with real logic: it reduces
 * names to port symbols and ranks them by EditDistance.
 */
#include "Names.h"

#include <algorithm>
#include <cctype>

#include "common/PortSymbol.h"

namespace dm {

namespace {

// Levenshtein distance kept in a single row; diagonal saves the upper-left cell before it is
// overwritten.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string Lower(std::string s) {
    // tolower is undefined for negative values, hence the unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Keeps the root: "/a" gives "/" instead of an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ClosestName(const std::string& typed, const std::vector<std::string>& candidates) {
    const std::string want = dm::PortSymbol(typed);
    if (want.empty()) return "";
    std::string best;
    size_t bestScore = static_cast<size_t>(-1);
    for (const std::string& candidate : candidates) {
        const std::string symbol = dm::PortSymbol(candidate);
        size_t score = EditDistance(want, symbol);
        // "alpha" for "alpha_stretch": a part of the name is as good as one typo.
        if (want.size() >= 3 && symbol.find(want) != std::string::npos) score = std::min<size_t>(score, 1);
        // On equal scores the shorter name wins, then the earlier one.
        if (score < bestScore || (score == bestScore && candidate.size() < best.size())) {
            bestScore = score;
            best = candidate;
        }
    }
    // Allows two edits, or half the typed length if more: ten characters allow five. Without
    // candidates the score stays at its maximum and gives "".
    return bestScore <= std::max<size_t>(2, want.size() / 2) ? best : "";
}

std::string EscapedQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace dm
