#pragma once

// Names the editor shows or files under; the version follows the build's own.

namespace velmora::product
{
inline constexpr const char* name = "Velmora Delay";
#ifdef JucePlugin_VersionString
inline constexpr const char* version = JucePlugin_VersionString;
#else
inline constexpr const char* version = "1.2.0";
#endif
// The per-user folder of the settings, update state and web view data files.
inline constexpr const char* appFolder = "Velmora Delay";
} // namespace velmora::product
