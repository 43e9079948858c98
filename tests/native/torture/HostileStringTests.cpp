// Hostile text from outside (preset names typed on the page or found on disk, release notes from
// the manifest) reaches the page as data only: what the bridge emits is plain-ASCII JSON that
// reads back as the same text (or, for bytes that are no text at all, as some text), and no
// preset name writes or trashes anything outside the preset folder.

#include <cstring>
#include "../editor/EditorTestSupport.h"
#include "editor/Presets.h"
#include "update/UpdateCheck.h"

#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The wire form of a push, exactly as the web view layer serialises it before handing it to the
// page as a script expression.
juce::String wireForm (const juce::var& payload)
{
    return juce::JSON::toString (payload, true);
}

// Pure printable ASCII: no raw control character, line or paragraph separator or stray byte can
// end the script expression early or change its meaning.
::testing::AssertionResult isPrintableAscii (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    for (size_t i = 0; bytes[i] != 0; ++i)
    {
        const auto c = (unsigned char) bytes[i];
        if (c < 0x20 || c > 0x7e)
            return ::testing::AssertionFailure() << "byte " << (int) c << " at " << i;
    }
    return ::testing::AssertionSuccess();
}

// The wire text of a push, checked and read back as the page's JSON reader would.
juce::var throughTheWire (const juce::var& payload)
{
    const auto text = wireForm (payload);
    EXPECT_TRUE (isPrintableAscii (text));
    juce::var parsed;
    EXPECT_TRUE (juce::JSON::parse (text, parsed).wasOk()) << text;
    return parsed;
}

// Every file under `root`, as paths relative to it.
juce::StringArray allFiles (const juce::File& root)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
        paths.add (entry.getFile().getRelativePathFrom (root));
    paths.sort (false);
    return paths;
}

juce::StringArray without (juce::StringArray paths, const std::function<bool (const juce::String&)>& drop)
{
    juce::StringArray kept;
    for (const auto& path : paths)
        if (!drop (path))
            kept.add (path);
    return kept;
}

// The names of the last preset list as the page reads them, in wire form: characters beyond
// the 16-bit range travel as escaped surrogate pairs, which JUCE reads back as two halves while
// the page reads the original character, so wire forms are what is compared.
juce::StringArray listedNames (const RecordingEmitter& page)
{
    juce::StringArray names;
    const auto list = throughTheWire (page.last ("presetList"));
    if (const auto* items = list["items"].getArray())
        for (const auto& item : *items)
            names.add (wireForm (item["name"]));
    return names;
}

juce::String wireName (const juce::String& name)
{
    return wireForm (juce::var (name));
}

const juce::var presetData = juce::JSON::parse (R"({"agc":true,"mode":"pp","time":250})");

struct HostilePresets : BridgeFixture
{
    juce::File presetDir() const { return home.presetDir(); }
};

// Markup, quotes, script-ish text, separators, long and non-Latin names: stored and listed back
// exactly as the name sanitiser leaves them, through valid JSON.
TEST_F (HostilePresets, NamesReachThePageAsTheSameText)
{
    const juce::String names[] = {
        "<img src=x onerror=alert(1)>",
        "</script><script>alert('x')</script>",
        "Tom's \"dub\" & `echo $(rm -rf ~)`",
        "${window.close()}",
        juce::String (juce::CharPointer_UTF8 ("Nuit \xc3\xa9toil\xc3\xa9"
                                              "e \xe2\x80\xa8 line\xe2\x80\xa9 para")),
        juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xae"
                                              "evil\xf0\x9f\x98\x88 rtl")),
        juce::String (juce::CharPointer_UTF8 ("\xe5\x90\x8d\xe5\x89\x8d")),
        juce::String::repeatedString ("long ", 40), // 200 characters: shortened
        "tab\tand\nnewline",
        "&lt;b&gt;entity&amp;",
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        page.clear();
        bridge->handlePresetSave (object ({ { "name", name }, { "data", presetData } }));
        const auto stored = presets::sanitiseName (name);
        ASSERT_TRUE (stored.isNotEmpty());
        EXPECT_TRUE (presetDir().getChildFile (stored + ".velmora").existsAsFile());
        EXPECT_TRUE (listedNames (page).contains (wireName (stored)));

        // What the page wrote is given back unchanged.
        const auto list = throughTheWire (page.last ("presetList"));
        for (const auto& item : *list["items"].getArray())
            if (wireForm (item["name"]) == wireName (stored))
                EXPECT_EQ (wireForm (item["data"]), wireForm (presetData));
    }

    // Only characters that cannot be in a file name are removed; markup and quotes that can be
    // are kept, and the page shows them as text.
    EXPECT_TRUE (listedNames (page).contains (wireName ("Tom's dub & `echo $(rm -rf ~)`")));
    EXPECT_TRUE (listedNames (page).contains (wireName ("img src=x onerror=alert(1)")));
}

// Path tricks in a saved or deleted name stay inside the preset folder.
TEST_F (HostilePresets, NamesNeverReachOutsideThePresetFolder)
{
    const auto root = home.getRoot();
    const auto appFolder = presetDir().getParentDirectory();
    presets::presetFolder();

    // Files a path trick would hit: one and two levels up, at the root, in the settings folder.
    const juce::File victims[] = { appFolder.getChildFile ("victim.velmora"),
                                   appFolder.getParentDirectory().getChildFile ("victim.velmora"),
                                   root.getChildFile ("victim.velmora"),
                                   root.getChildFile (".config/Velmora Delay/settings.xml") };
    for (const auto& victim : victims)
    {
        victim.getParentDirectory().createDirectory();
        ASSERT_TRUE (victim.replaceWithText ("untouched"));
    }

    const juce::String names[] = {
        "..",
        ".",
        "...",
        "../victim",
        "../../victim",
        "../../../victim",
        "..\\..\\victim",
        "/victim",
        "//victim",
        "~/victim",
        root.getChildFile ("victim").getFullPathName(),
        "./../victim",
        "victim/..",
        "C:\\victim",
        "\\\\server\\share\\victim",
        "NUL",
        "CON",
        "a:b",
        "a|b",
        "a*b?",
        "../.config/Velmora Delay/settings.xml",
        " .. ",
        "..\t",
        juce::String::repeatedString ("../", 60) + "victim",
        juce::String::repeatedString ("x", 300),
    };

    const auto outsideBefore = without (allFiles (root), [&] (const juce::String& path)
                                        { return root.getChildFile (path).isAChildOf (presetDir()); });

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        bridge->handlePresetSave (object ({ { "name", name }, { "data", presetData } }));
        bridge->handlePresetDelete (object ({ { "name", name } }));
        bridge->handlePresetSave (object ({ { "name", name }, { "data", presetData } }));

        // Every file the save wrote sits directly in the preset folder.
        for (const auto& path : allFiles (root))
        {
            const auto file = root.getChildFile (path);
            if (file.isAChildOf (presetDir()))
                EXPECT_EQ (file.getParentDirectory(), presetDir()) << path;
        }
    }

    for (const auto& victim : victims)
        EXPECT_EQ (victim.loadFileAsString(), "untouched") << victim.getFullPathName();

    // Outside the preset folder only the trash has grown (deletes move presets there).
    const auto outsideAfter = without (allFiles (root), [&] (const juce::String& path)
                                       { return root.getChildFile (path).isAChildOf (presetDir()) || path.startsWith (".local/share/Trash/"); });
    EXPECT_EQ (outsideAfter, outsideBefore);
}

// A user-made file whose name is not valid UTF-8 is left out of the list (such a name cannot be
// shown, saved or deleted by name, and turning it into a string is where heap damage came from);
// a file whose content carries invalid UTF-8 and markup is listed through valid JSON.
TEST_F (HostilePresets, FilesWithInvalidUtf8StillGiveValidJson)
{
    const auto folder = presets::presetFolder();
    // Bytes that are no character, a cut sequence, a surrogate, a code point above U+10FFFF and
    // overlong forms (of NUL and of '/'), which JUCE's own UTF-8 check lets through.
    const char* rawNames[] = { "bad\xff\xfe", "cut\xc3", "surrogate\xed\xa0\x80",
                               "over\xf4\x90\x80\x80", "nul\xc0\x80", "slash\xe0\x80\xaf",
                               "long\xf0\x80\x80\xaf", "Odd \xc3\xa9\xf0\x9f\x8e\xb5" };
    // Removed by their bytes before the fixture clears the home folder: JUCE's own folder walk
    // has the same fault with such names.
    struct RawFiles
    {
        std::vector<std::string> paths;
        ~RawFiles()
        {
            for (const auto& path : paths)
                ::unlink (path.c_str());
        }
    } made;
    for (const auto* rawName : rawNames)
    {
        const auto path = folder.getFullPathName().toStdString() + "/" + rawName + ".velmora";
        made.paths.push_back (path);
        const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
        const char content[] = "{\"agc\":true,\"note\":\"\xff\xfe<b onclick=x>\xed\xa0\x80\"}";
        ASSERT_EQ (::write (fd, content, sizeof (content) - 1), (ssize_t) sizeof (content) - 1);
        ::close (fd);
    }
    ASSERT_TRUE (folder.getChildFile ("Plain.velmora").replaceWithText (R"({"agc":false})"));

    bridge->sendPresetList();
    const auto names = listedNames (page);
    EXPECT_TRUE (names.contains (wireName ("Plain")));
    // A well-formed name beyond ASCII stays; every malformed one is left out of the list.
    EXPECT_TRUE (names.contains (wireName (juce::String::fromUTF8 ("Odd \xc3\xa9\xf0\x9f\x8e\xb5"))));
    EXPECT_EQ (names.size(), 2);
}

// Release notes with markup, quotes, separators and bytes that are no text travel manifest ->
// state file -> notice -> page as the same text, cut to 160 characters, and the state file
// stays readable afterwards (its other entries survive).
struct HostileNotes : BridgeFixture
{
};

TEST_F (HostileNotes, ReachThePageAsTheSameTextAndKeepTheStateFileReadable)
{
    const juce::String notes[] = {
        "<script>alert(document.cookie)</script><img src=x onerror=alert(1)>",
        "quotes \" ' ` and \\ backslashes \\\" and ]]> and <!-- -->",
        juce::String (juce::CharPointer_UTF8 ("line\xe2\x80\xa8sep\xe2\x80\xa9 emoji \xf0\x9f\x8e\xb8 rtl \xe2\x80\xae")),
        "tab\tnewline\ncarriage\rreturn",
        "control \x01\x02\x1b[31m bell\x07",
        juce::String::repeatedString ("<b>long</b> ", 300), // within the 4096 characters read, cut to 160
    };

    for (const auto& text : notes)
    {
        SCOPED_TRACE (text.substring (0, 60).toStdString());
        auto manifest = std::make_unique<juce::DynamicObject>();
        manifest->setProperty ("version", "9.9.9");
        manifest->setProperty ("url", "https://" VELMORA_VENDOR_HOST "/download");
        manifest->setProperty ("notes", text);
        const auto body = juce::JSON::toString (juce::var (manifest.release()), true);

        {
            auto state = UpdateCheck::readState ("Velmora Delay");
            state->setAttribute ("lastCheck", "123456789");
            state->setAttribute ("dismissed", "9.9.8");
            state->removeAttribute ("latest");
            UpdateCheck::writeState ("Velmora Delay", *state);
        }

        const auto found = UpdateCheck::readManifest (body);
        ASSERT_TRUE (found.has_value());
        UpdateCheck::storeManifest ("Velmora Delay", *found, "1.2.0");
        const auto expected = text.trim().substring (0, UpdateCheck::maxNotesChars);
        // Characters beyond the 16-bit range arrive in the manifest as escaped surrogate pairs,
        // which JUCE reads as two halves; on the wire they are the same two escapes again, so
        // the page reads the original character. The wire form is what must not change.
        EXPECT_EQ (wireForm (found->notes), wireForm (expected));

        // The next editor shows it from the state file, which kept its other entries.
        const auto state = UpdateCheck::readState ("Velmora Delay");
        EXPECT_EQ (state->getStringAttribute ("lastCheck"), "123456789");
        EXPECT_EQ (state->getStringAttribute ("dismissed"), "9.9.8");
        const auto remembered = UpdateCheck::rememberedNotice ("Velmora Delay", "1.2.0");
        ASSERT_TRUE (remembered.has_value());

        page.clear();
        bridge->showUpdate (remembered->version, remembered->url, remembered->notes);
        bridge->handleReady();
        const auto update = throughTheWire (page.last ("update"));
        EXPECT_EQ (wireForm (update["notes"]), wireForm (expected));
        EXPECT_EQ (update["version"].toString(), "9.9.9");
    }
}

// Bytes that are no text in the manifest body still give a valid notice or none, never a broken
// state file.
TEST_F (HostileNotes, InvalidUtf8InTheManifestGivesValidJson)
{
    const char raw[] = "{\"version\":\"9.9.9\",\"url\":\"https://" VELMORA_VENDOR_HOST "/d\",\"notes\":\"a\xff\xfe b\xc3 c\xed\xa0\x80 <i>\"}";
    const auto body = juce::String::createStringFromData (raw, (int) sizeof (raw) - 1);
    if (const auto found = UpdateCheck::readManifest (body))
    {
        UpdateCheck::storeManifest ("Velmora Delay", *found, "1.2.0");
        const auto remembered = UpdateCheck::rememberedNotice ("Velmora Delay", "1.2.0");
        ASSERT_TRUE (remembered.has_value());
        bridge->showUpdate (remembered->version, remembered->url, remembered->notes);
        bridge->handleReady();
        const auto update = throughTheWire (page.last ("update"));
        EXPECT_EQ (update["version"].toString(), "9.9.9");
    }
}
} // namespace
