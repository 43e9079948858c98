#pragma once

// User presets as files, one per preset, in the per-user folder. The native side never
// interprets a preset: it stores the page's data object as JSON text and hands it back.

#include <juce_core/juce_core.h>

#include <optional>

namespace velmora::presets
{

inline constexpr const char* extension = ".velmora";

// Documents / "Velmora Delay" / "Presets", created when missing.
juce::File presetFolder();

// What a page name becomes as a file name: file-name-illegal characters removed, trimmed.
// Empty when nothing usable is left.
juce::String sanitiseName (const juce::String& name);

// One {name, data} object per "*.velmora" file directly in the folder whose content parses to
// a JSON object (arrays included), in listing order. Everything else is skipped silently.
juce::var listPresets();

// Writes the preset; false when the name or the data is unusable (nothing written). A failed
// write still answers true: the list that follows shows the folder as it really is.
bool savePreset (const juce::String& pageName, const juce::var& data);

// Moves the named preset to the system trash if it exists.
void deletePreset (const juce::String& pageName);

// The preset a file holds, by the rules of an import: JSON text whose value is an object, or an
// object wrapping one in its `data` member. Nothing for a missing, unreadable or other file.
std::optional<juce::var> readPresetFile (const juce::File& file);

struct Imported
{
    juce::String name;
    juce::var data;
};

// Reads a user-chosen file (a preset, or an object wrapping one in its `data` member) and keeps
// a copy in the folder unless it is already the file there. Nothing when it holds no preset.
std::optional<Imported> importPresetFile (const juce::File& chosen);

} // namespace velmora::presets
