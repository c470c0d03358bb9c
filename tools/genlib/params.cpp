/*
 * Reads the generators' text inputs, either as named lists of numbers or as plain lines. An
 * unreadable file or a wrong count ends the program through Fail, so callers have no error value
 * to check.
 */
#include <fstream>
#include <sstream>

#include "genlib.hpp"

namespace pel::gen {

ParamSource::ParamSource(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream s(line);
        std::string name;
        if (!(s >> name)) continue;
        std::vector<double> v;
        double d;
        while (s >> d) v.push_back(d);
        // A multimap keeps equal keys in insertion order, which is how All returns them in file
        // order.
        items_.emplace(name, v);
    }
}

// An unknown name gives an empty result here; One turns that into a failure.
std::vector<std::vector<double>> ParamSource::All(const std::string& name, size_t count) const {
    std::vector<std::vector<double>> out;
    auto [a, b] = items_.equal_range(name);
    for (auto it = a; it != b; ++it) {
        if (it->second.size() != count) Fail("source: '" + name + "' needs " + std::to_string(count) + " numbers");
        out.push_back(it->second);
    }
    return out;
}

std::vector<double> ParamSource::One(const std::string& name, size_t count) const {
    auto all = All(name, count);
    if (all.size() != 1) Fail("source: one '" + name + "' line needed");
    return all[0];
}

std::vector<std::string> ReadLines(const std::string& path) {
    // Binary mode leaves line ends untranslated, so the CR is removed by hand below.
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

}  // namespace pel::gen
