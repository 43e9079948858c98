#include "Presets.h"

#include "Product.h"

namespace velmora::presets
{

juce::File presetFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                      .getChildFile (product::appFolder)
                      .getChildFile ("Presets");
    folder.createDirectory();
    return folder;
}

juce::String sanitiseName (const juce::String& name)
{
    return juce::File::createLegalFileName (name).trim();
}

juce::var listPresets()
{
    juce::Array<juce::var> items;

    for (const auto& file : presetFolder().findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension))
    {
        auto data = juce::JSON::parse (file.loadFileAsString());
        if (!data.isObject())
            continue;

        auto item = std::make_unique<juce::DynamicObject>();
        item->setProperty ("name", file.getFileNameWithoutExtension());
        item->setProperty ("data", data);
        items.add (juce::var (item.release()));
    }

    return juce::var (std::move (items));
}

bool savePreset (const juce::String& pageName, const juce::var& data)
{
    const auto name = sanitiseName (pageName);
    if (name.isEmpty() || !data.isObject())
        return false;

    presetFolder().getChildFile (name + extension).replaceWithText (juce::JSON::toString (data), false, false, "\r\n");
    return true;
}

void deletePreset (const juce::String& pageName)
{
    const auto name = sanitiseName (pageName);
    if (name.isEmpty())
        return;

    const auto file = presetFolder().getChildFile (name + extension);
    if (!file.existsAsFile())
        return;

#if JUCE_LINUX || JUCE_BSD
    // JUCE moves files only into a trash folder that already exists; a fresh account may not
    // have one yet, and a delete that silently does nothing would bring the preset back.
    if (!juce::File ("~/.Trash").isDirectory())
        juce::File ("~/.local/share/Trash/files").createDirectory();
#endif
    file.moveToTrash();
}

std::optional<Imported> importPresetFile (const juce::File& chosen)
{
    if (chosen == juce::File() || !chosen.existsAsFile())
        return std::nullopt;

    auto data = juce::JSON::parse (chosen.loadFileAsString());
    if (auto* wrapper = data.getDynamicObject(); wrapper != nullptr && wrapper->hasProperty ("data"))
    {
        // Copied out first: assigning straight from the wrapper would free it mid-assignment.
        const juce::var inner = wrapper->getProperty ("data");
        data = inner;
    }

    if (!data.isObject())
        return std::nullopt;

    const auto name = chosen.getFileNameWithoutExtension();
    const auto target = presetFolder().getChildFile (name + extension);

    if (!chosen.getFullPathName().equalsIgnoreCase (target.getFullPathName()))
        target.replaceWithText (juce::JSON::toString (data), false, false, "\r\n");

    return Imported{ name, data };
}

} // namespace velmora::presets
