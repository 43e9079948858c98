/*
 * Rebuilds what the page does when a preset is loaded and hands the outcome to the bridge. The
 * factory table is parsed from JSON on first use and then kept, and lookups return pointers into
 * it. Loading reads the processor twice, once for its defaults and once for its current values,
 * merges both with the preset's fields, and converts every field to the type the page sends. The
 * small helpers in front copy JavaScript's loose conversions, so a malformed preset field ends up
 * as the same value here as on the page.
 */
#include "PagePresets.h"

#include "ForeignNumbers.h"
#include "editor/EditorBridge.h"

#include <cmath>

namespace velmora::render
{
namespace
{
// The knobs and the ducking slider: a value that is not a finite number (or numeric text)
// sets them to 0, as on the page.
const char* const numberFields[] = { "time", "fb", "hp", "lp", "res", "drive", "wob", "mix", "width", "pan", "crazy", "duck" };
const char* const switchFields[] = { "sat", "agc", "dryKill" };

// JavaScript's truth of a value: what the page's `!!` makes of a preset field.
bool truthy (const juce::var& v)
{
    if (v.isVoid() || v.isUndefined())
        return false;
    if (v.isBool())
        return (bool) v;
    if (v.isInt() || v.isInt64() || v.isDouble())
    {
        // NaN compares unequal to 0, so it needs its own test to come out false as in JavaScript.
        const double d = v;
        return d != 0.0 && !std::isnan (d);
    }
    // Any non-empty text counts as true, even "0" and "false".
    if (v.isString())
        return v.toString().isNotEmpty();
    return true; // objects and arrays
}

// Text must be a number from end to end: " 12.5 " gives 12.5, while "12ms" gives 0. Booleans,
// objects and missing fields also give 0.
double knobValue (const juce::var& v)
{
    double x = 0.0;
    if (v.isInt() || v.isInt64() || v.isDouble())
        x = v;
    else if (v.isString() && v.toString().trim().isNotEmpty())
    {
        // Kept in a local because `end` points into its UTF-8 data.
        const auto text = v.toString().trim();
        char* end = nullptr;
        x = std::strtod (text.toRawUTF8(), &end);
        if (end == nullptr || *end != '\0')
            x = 0.0;
    }
    // strtod also accepts "inf" and "nan", which end up as 0 here.
    return std::isfinite (x) ? x : 0.0;
}

// Inverts divisionName by trying the indices 0 to 7. The match is exact, letter case included;
// anything else gives -1.
int divisionIndex (const juce::var& v)
{
    if (!v.isString())
        return -1;
    for (int i = 0; i < 8; ++i)
        if (EditorBridge::divisionName ((float) i) == v.toString())
            return i;
    return -1;
}
} // namespace

const std::vector<FactoryPreset>& factoryPresets()
{
    // Built once and not changed afterwards, so pointers from findFactoryPreset stay valid until
    // the program exits.
    static const auto table = []
    {
        std::vector<FactoryPreset> presets;
        const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (factoryPresetsJson()));
        // Text without a "factory" array leaves the table empty, which stops a debug build at the
        // assertion below.
        if (auto* list = parsed["factory"].getArray())
            for (const auto& entry : *list)
                presets.push_back ({ entry["name"].toString(), entry["data"] });
        jassert (!presets.empty());
        return presets;
    }();
    return table;
}

const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    // Exactly as listed, or else in any letter case (easier to type on a command line).
    for (const auto& preset : factoryPresets())
        if (preset.name == name)
            return &preset;
    for (const auto& preset : factoryPresets())
        if (preset.name.equalsIgnoreCase (name))
            return &preset;
    return nullptr;
}

juce::var pageFields (VelmoraAudioProcessor& processor, bool defaults)
{
    auto* fields = new juce::DynamicObject();
    // The var holds the reference-counted object from here on and frees it if nothing else takes
    // it.
    const juce::var result (fields);
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        const auto id = parameter->getParameterID();
        const float value = parameter->convertFrom0to1 (defaults ? parameter->getDefaultValue() : parameter->getValue());
        if (id == ParamIDs::pingpong)
            fields->setProperty ("mode", value > 0.5f ? "pp" : "normal");
        else if (id == ParamIDs::satType)
            fields->setProperty ("satType", EditorBridge::saturationTypeName (value));
        else if (id == ParamIDs::div)
            fields->setProperty ("div", EditorBridge::divisionName (value));
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            fields->setProperty (id, value > 0.5f);
        else
            fields->setProperty (id, value);
    }
    return result;
}

juce::var paramsForPreset (const juce::var& preset, const juce::var& defaults, const juce::var& current, double bpm)
{
    // The merge: the defaults, the current Kill dry, then every field the preset has.
    auto* merged = new juce::DynamicObject();
    const juce::var m (merged);
    if (auto* base = defaults.getDynamicObject())
        for (const auto& field : base->getProperties())
            merged->setProperty (field.name, field.value);
    if (current.hasProperty ("dryKill"))
        merged->setProperty ("dryKill", current["dryKill"]);
    // The defaults decide which names exist: a preset field they lack is dropped, so a preset
    // cannot add fields of its own.
    if (auto* fields = preset.getDynamicObject())
        for (const auto& field : fields->getProperties())
            if (merged->hasProperty (field.name) && field.name.toString() != "bypass")
                merged->setProperty (field.name, field.value);

    auto* params = new juce::DynamicObject();
    const juce::var result (params);
    for (auto* id : numberFields)
        params->setProperty (id, knobValue (m[id]));
    for (auto* id : switchFields)
        params->setProperty (id, truthy (m[id]));
    params->setProperty ("bypass", false);
    // Anything other than exactly "normal" means ping-pong, a missing field included.
    params->setProperty ("mode", m["mode"].toString() == "normal" ? "normal" : "pp");
    params->setProperty ("satType", m["satType"].isString() ? m["satType"].toString().toLowerCase() : juce::String ("tape"));

    // Synced only with a division chosen; its time then follows the tempo, within the Time range.
    const int div = divisionIndex (m["div"]);
    const bool synced = truthy (m["sync"]) && div >= 0;
    params->setProperty ("sync", synced);
    params->setProperty ("div", div >= 0 ? m["div"].toString() : juce::String());
    if (synced)
    {
        // One beat at 120 bpm is 60 / 120 * 1 * 1000 = 500 ms. At 20 bpm it would be 3000 ms,
        // which the limit below cuts to 2000.
        const double ms = bpm > 0.0 ? 60.0 / bpm * VelmoraAudioProcessor::divisionBeats (div) * 1000.0 : 2000.0;
        params->setProperty ("time", juce::jlimit (20.0, 2000.0, ms));
    }
    return result;
}

void loadPreset (VelmoraAudioProcessor& processor, const juce::var& preset, double bpm)
{
    // The callback discards what it is given, as there is no page here to receive it.
    EditorBridge bridge (processor, [] (const juce::Identifier&, const juce::var&) {});
    bridge.handleParams (paramsForPreset (preset, pageFields (processor, true), pageFields (processor, false), bpm));
}

} // namespace velmora::render
