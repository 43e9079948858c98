#include "Presets.h"

#include <cstring>

#include "Product.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <dirent.h>
 #include <fnmatch.h>
 #include <sys/stat.h>
#endif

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

// The preset files in listing order. JUCE's own folder listing turns each raw name into a String
// without checking it, and a name that is not valid UTF-8 (left by another program or a copied
// archive) overruns the string it is written into; such names are skipped here instead.
static juce::Array<juce::File> presetFiles (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    juce::Array<juce::File> files;
    const auto pattern = juce::String ("*") + extension;

    if (auto* dir = opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (auto* entry = readdir (dir))
        {
            const char* name = entry->d_name;
            if (! juce::CharPointer_UTF8::isValidString (name, (int) std::strlen (name)))
                continue;
            if (fnmatch (pattern.toRawUTF8(), name, FNM_CASEFOLD) != 0)
                continue;

            auto file = folder.getChildFile (juce::String (juce::CharPointer_UTF8 (name)));
            struct stat info;
            if (stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
                files.add (file);
        }
        closedir (dir);
    }

    return files;
#else
    return folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension);
#endif
}

juce::var listPresets()
{
    juce::Array<juce::var> items;

    for (const auto& file : presetFiles (presetFolder()))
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
