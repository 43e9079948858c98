#include "Presets.h"

#include <cstring>

#include "ForeignNumbers.h"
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

// True when the bytes are UTF-8 in its one strict form: every sequence complete, no overlong
// forms, no surrogates, nothing above U+10FFFF. JUCE's own check lets overlong forms and
// surrogates through, and JUCE's String sizes its buffer from the decoded characters but copies
// the raw bytes, so an overlong name ("\xc0\x80", "\xe0\x80\xaf") would be written past its end.
static bool isStrictUtf8 (const unsigned char* text, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const unsigned c = text[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned lowest = 0, value = 0;
        if (c >= 0xc2 && c <= 0xdf)
            extra = 1, lowest = 0x80, value = c & 0x1fu;
        else if (c >= 0xe0 && c <= 0xef)
            extra = 2, lowest = 0x800, value = c & 0x0fu;
        else if (c >= 0xf0 && c <= 0xf4)
            extra = 3, lowest = 0x10000, value = c & 0x07u;
        else
            return false; // a stray continuation byte, an overlong lead (c0, c1) or f5..ff

        if (size - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const unsigned next = text[i + k];
            if ((next & 0xc0u) != 0x80u)
                return false;
            value = (value << 6) | (next & 0x3fu);
        }

        if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        i += extra + 1;
    }
    return true;
}

// The preset files in listing order. JUCE's own folder listing turns each raw name into a String
// without checking it (see isStrictUtf8 for what that does to a malformed name), and a name that
// is not valid UTF-8 (left by another program or a copied archive) could not be loaded or deleted
// by the name the page sends back anyway; such names are skipped here instead.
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
            const auto length = std::strlen (name);
            if (!isStrictUtf8 (reinterpret_cast<const unsigned char*> (name), length))
                continue;
            if (fnmatch (pattern.toRawUTF8(), name, FNM_CASEFOLD) != 0)
                continue;

            auto file = folder.getChildFile (juce::String::fromUTF8 (name, (int) length));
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
        auto data = foreign::parseJson (file.loadFileAsString());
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

std::optional<juce::var> readPresetFile (const juce::File& file)
{
    if (file == juce::File() || !file.existsAsFile())
        return std::nullopt;

    auto data = foreign::parseJson (file.loadFileAsString());
    if (auto* wrapper = data.getDynamicObject(); wrapper != nullptr && wrapper->hasProperty ("data"))
    {
        // Copied out first: assigning straight from the wrapper would free it mid-assignment.
        const juce::var inner = wrapper->getProperty ("data");
        data = inner;
    }

    if (!data.isObject())
        return std::nullopt;
    return data;
}

std::optional<Imported> importPresetFile (const juce::File& chosen)
{
    const auto data = readPresetFile (chosen);
    if (!data)
        return std::nullopt;

    const auto name = chosen.getFileNameWithoutExtension();
    const auto target = presetFolder().getChildFile (name + extension);

    if (!chosen.getFullPathName().equalsIgnoreCase (target.getFullPathName()))
        target.replaceWithText (juce::JSON::toString (*data), false, false, "\r\n");

    return Imported{ name, *data };
}

} // namespace velmora::presets
