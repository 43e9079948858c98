#pragma once

// Presets as the page applies them, for the offline renderer: the factory table the page shows,
// and what loading a preset sends to the plug-in. The page composes the sound of a preset (the
// native side only stores the files), so loading one here follows the page's own rules and
// hands the result to the bridge as the page's `params` message would.

#include "PluginProcessor.h"

#include <optional>
#include <vector>

namespace velmora::render
{

struct FactoryPreset
{
    juce::String name;
    juce::var data; // only the fields the preset changes
};

// The factory presets in list order.
const std::vector<FactoryPreset>& factoryPresets();
// By its listed name, or failing that in any letter case.
const FactoryPreset* findFactoryPreset (const juce::String& name);

// The JSON text of the factory table (generated from the page's table at build time).
const char* factoryPresetsJson();

// The processor's values as the page names them: `mode` "pp" or "normal", `satType` and `div`
// as lower-case and division names. `defaults` takes each parameter's default instead.
juce::var pageFields (VelmoraAudioProcessor& processor, bool defaults);

// The `params` message the page sends after loading `preset` while the plug-in holds `current`
// (page fields) at the given tempo: the defaults, then the current Kill dry, then the preset's
// own fields, Bypass released, and a synced preset's time taken from its division.
juce::var paramsForPreset (const juce::var& preset, const juce::var& defaults, const juce::var& current, double bpm);

// Loads a preset into the processor through the bridge, as the page does.
void loadPreset (VelmoraAudioProcessor& processor, const juce::var& preset, double bpm);

} // namespace velmora::render
