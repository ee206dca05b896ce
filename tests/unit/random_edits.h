#pragma once

// Malformed inputs for the parsers' robustness tests: a seed text with one
// to four random edits (insert, erase or replace one character of
// `alphabet`).

#include <random>
#include <string>
#include <string_view>

namespace tamble::testing_support {

inline std::string with_random_edits(std::string text, std::mt19937& rng, std::string_view alphabet) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t pos = rng() % (text.size() + 1);
    const char ch = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0:
        text.insert(pos, 1, ch);
        break;
      case 1:
        if (pos < text.size()) text.erase(pos, 1);
        break;
      default:
        if (pos < text.size()) text[pos] = ch;
        break;
    }
  }
  return text;
}

}  // namespace tamble::testing_support
