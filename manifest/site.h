#pragma once
// The maker's site: its host with the www prefix (the host of the front-end
// location) and its bare domain.

#include <string_view>

namespace tamble {

inline constexpr std::string_view kWwwHost = "www.pellmarrow.com";
inline constexpr std::string_view kBareDomain = "pellmarrow.com";

}  // namespace tamble
