// RINEX 3 observation files as convbin writes them, read into values, and
// two of them compared: the derived stream's against its base's.
#pragma once

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvanel::e2e {

struct RinexValue {
  double value = 0;
  bool lossOfLock = false;  // LLI bit 0
};

// Epoch text ("2027 01 06 01 00 00.0000000") -> satellite -> code -> value.
using RinexObservations =
    std::map<std::string, std::map<std::string, std::map<std::string, RinexValue>>>;

inline RinexObservations readRinexObservations(const std::string& path) {
  RinexObservations epochs;
  std::ifstream in(path);
  std::map<char, std::vector<std::string>> codes;
  std::string line;
  char lastSystem = ' ';
  while (std::getline(in, line)) {
    if (line.find("END OF HEADER") != std::string::npos) break;
    if (line.find("SYS / # / OBS TYPES") == std::string::npos) continue;
    std::istringstream fields(line.substr(0, 60));
    if (line[0] != ' ') {
      lastSystem = line[0];
      std::string system;
      int count = 0;
      fields >> system >> count;
    }
    std::string code;
    while (fields >> code) codes[lastSystem].push_back(code);
  }
  std::string epoch;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '>') {
      epoch = line.substr(2, 27);
      continue;
    }
    const std::string satellite = line.substr(0, 3);
    const std::vector<std::string>& types = codes[line[0]];
    for (std::size_t i = 0; i < types.size(); ++i) {
      const std::size_t at = 3 + 16 * i;
      if (at + 14 > line.size()) break;
      const std::string text = line.substr(at, 14);
      if (text.find_first_not_of(' ') == std::string::npos) continue;
      RinexValue value;
      value.value = std::stod(text);
      value.lossOfLock = at + 14 < line.size() && line[at + 14] != ' ' &&
                         ((line[at + 14] - '0') & 1);
      epochs[epoch][satellite][types[i]] = value;
    }
  }
  return epochs;
}

// The worst differences between a derived file's observations and its
// base's, over every satellite and signal of every epoch both have.
struct RinexComparison {
  std::size_t compared = 0;       // values of the derived file compared
  std::size_t missing = 0;        // values of the base the derived file lacks
  double pseudorange = 0;         // m
  double phaseChange = 0;         // cycles, between epochs of one lock period
  double cnr = 0;                 // dB-Hz
  int losses = 0;                 // the base's, bar each signal's first epoch
  int lossesLost = 0;             // the base flags a loss, the derived one does not
  int lossesAdded = 0;            // the other way round (bar a satellite's first epoch)
};

inline RinexComparison compareRinex(const RinexObservations& base,
                                    const RinexObservations& derived) {
  RinexComparison result;
  std::map<std::string, std::pair<double, double>> lastPhase;  // sat+code: base, derived
  std::map<std::string, bool> seen;
  for (const auto& [epoch, satellites] : base) {
    auto derivedEpoch = derived.find(epoch);
    for (const auto& [satellite, values] : satellites) {
      for (const auto& [code, value] : values) {
        if (code[0] == 'D') continue;  // Doppler: MSM4 and 1004 carry none
        const std::string key = satellite + code;
        const RinexValue* other = nullptr;
        if (derivedEpoch != derived.end()) {
          auto sat = derivedEpoch->second.find(satellite);
          if (sat != derivedEpoch->second.end()) {
            auto found = sat->second.find(code);
            if (found != sat->second.end()) other = &found->second;
          }
        }
        if (!other) {
          ++result.missing;
          lastPhase.erase(key);
          continue;
        }
        ++result.compared;
        const double difference = std::fabs(other->value - value.value);
        if (code[0] == 'C') result.pseudorange = std::max(result.pseudorange, difference);
        if (code[0] == 'S') result.cnr = std::max(result.cnr, difference);
        if (code[0] != 'L') continue;
        const bool first = !seen[key];
        seen[key] = true;
        if (value.lossOfLock && !first) ++result.losses;
        if (value.lossOfLock && !other->lossOfLock && !first) ++result.lossesLost;
        if (!value.lossOfLock && other->lossOfLock && !first) ++result.lossesAdded;
        auto last = lastPhase.find(key);
        if (last != lastPhase.end() && !value.lossOfLock && !other->lossOfLock) {
          const double change = (other->value - last->second.second) -
                                (value.value - last->second.first);
          result.phaseChange = std::max(result.phaseChange, std::fabs(change));
        }
        lastPhase[key] = {value.value, other->value};
      }
    }
  }
  return result;
}

}  // namespace corvanel::e2e
