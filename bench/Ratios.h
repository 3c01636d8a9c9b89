// The pieces of dm_ratios: each effect's rows and processors live in their
// own file (the two effects' headers cannot share a translation unit).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ratios {

// Processes the whole input; set up (configured, designed) before timing.
using Processor = std::function<void(const std::vector<float>&, std::vector<float>&)>;

// Median over runs of (time of a) / (time of b), the two run alternately
// (a first on even runs, b first on odd ones) after one warm-up run each.
double AlternatingRatio(int runs, const std::function<void()>& a, const std::function<void()>& b);
// One line of the table: ROW, name, value, goal, note, tab-separated. A row
// with no goal is there for information: it is never marked met or missed.
void Row(const std::string& name, double value, const std::string& goal, const std::string& note = "");

Processor DilatoneProcessor(unsigned fftSize);
// Null when the type name is unknown.
Processor ModalineProcessor(const std::string& type, int filters);

void DilatoneRows(const std::vector<float>& music, int runs);
void ModalineRows(const std::vector<float>& music, int runs);

}  // namespace ratios
