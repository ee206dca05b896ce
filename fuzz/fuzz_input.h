#pragma once
// Splits a fuzz input into fields. Targets that take more than one value
// (a pattern and a subject, a path and headers and a body) read them as
// text separated by one chosen byte, so that seed files stay readable and
// the fuzzer can grow any field on its own.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tamble::fuzz {

inline std::string_view as_text(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first `count - 1` fields end at `separator`; the last one takes the
// rest of the input, separators included. Missing fields are empty.
inline std::vector<std::string_view> split_fields(std::string_view input, char separator, std::size_t count) {
  std::vector<std::string_view> fields;
  fields.reserve(count);
  while (fields.size() + 1 < count) {
    auto end = input.find(separator);
    if (end == std::string_view::npos) {
      fields.push_back(input);
      input = {};
      continue;
    }
    fields.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  fields.push_back(input);
  return fields;
}

}  // namespace tamble::fuzz
