// Preset files as users and other programs leave them: any bytes as a file in the preset folder
// (listing) and as a file picked for import. Listed items are objects, the list reaches the page
// as valid JSON, and an import keeps exactly the preset it read.

#include "editor/Presets.h"
#include "BridgeChecks.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    velmora::fuzz::setUp();
    namespace presets = velmora::presets;

    const auto folder = presets::presetFolder();
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        file.deleteFile();

    const auto listed = folder.getChildFile ("Listed.velmora");
    listed.replaceWithData (data, size);
    const auto list = presets::listPresets();
    velmora::fuzz::checkWireForm (list);
    VELMORA_FUZZ_CHECK (list.isArray() && list.size() <= 1);
    for (const auto& item : *list.getArray())
    {
        VELMORA_FUZZ_CHECK (item["name"].toString() == "Listed");
        VELMORA_FUZZ_CHECK (item["data"].isObject());
    }

    const auto chosen = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("velmora-fuzz-preset.json");
    chosen.replaceWithData (data, size);
    if (const auto imported = presets::importPresetFile (chosen))
    {
        VELMORA_FUZZ_CHECK (imported->data.isObject());
        VELMORA_FUZZ_CHECK (imported->name == "velmora-fuzz-preset");
        velmora::fuzz::checkWireForm (imported->data);

        // The copy in the folder lists back as the same preset.
        const auto copy = velmora::foreign::parseJson (folder.getChildFile ("velmora-fuzz-preset.velmora").loadFileAsString());
        VELMORA_FUZZ_CHECK (juce::JSON::toString (copy) == juce::JSON::toString (imported->data));
    }
    return 0;
}
