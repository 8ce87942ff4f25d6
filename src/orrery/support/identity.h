#pragma once
// The product's identity: its name, publisher, version and the window title built from them.
#include <string_view>

namespace orrery::support {

inline constexpr std::string_view APP_NAME = "栖梧量化策略研究中心";
inline constexpr std::string_view APP_PUBLISHER = "栖梧量化";
inline constexpr std::string_view APP_VERSION = "6.2.7";
// APP_NAME, " v" and APP_VERSION.
inline constexpr std::string_view APP_TITLE = "栖梧量化策略研究中心 v6.2.7";

}  // namespace orrery::support
