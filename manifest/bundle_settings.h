#pragma once
// How the program is packaged. Data for the packaging tools only.

namespace tamble {

struct BundleSettings {
  bool active = true;
};

inline constexpr BundleSettings kBundleSettings{};

}  // namespace tamble
