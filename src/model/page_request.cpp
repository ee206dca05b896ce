/*
 * Keeps header entries in a vector that is searched linearly, matching names without regard to
 * ASCII case.
 */
#include "src/model/page_request.h"

#include <algorithm>

#include "src/base/text.h"

namespace tamble {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (equal_ascii_case(k, name)) return std::string_view(v);
  return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
  // Every entry with a matching name is dropped before the new one is added, so set leaves exactly
  // one entry, placed last; append keeps duplicates.
  std::erase_if(entries_, [&](const auto& e) { return equal_ascii_case(e.first, name); });
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::append(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

}  // namespace tamble
