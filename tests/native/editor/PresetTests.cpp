// Presets on disk: the folder is the truth, the page gets the list after every change.

#include "EditorTestSupport.h"
#include "editor/Presets.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// Drives the bridge's preset handlers as the page would and checks both ends: the files in the
// preset folder and the events recorded for the page. Saving, deleting and importing end in a
// fresh "presetList" message, while unusable input leaves folder and page untouched. Some tests
// put files into the folder themselves, to show that the list comes from the disk and not from
// what the bridge has saved.
struct Presets : BridgeFixture
{
    juce::var preset (double mix) { return object ({ { "mode", "pp" }, { "mix", mix } }); }

    // Takes the names from the last list sent; if that holds no array the result is empty. Sorting
    // without regard to case makes the checks independent of the order in which the bridge lists
    // the files.
    juce::StringArray listedNames() const
    {
        juce::StringArray names;
        if (auto* items = page.last ("presetList")["items"].getArray())
            for (const auto& item : *items)
                names.add (item["name"].toString());
        names.sort (true);
        return names;
    }

    juce::File folder() const { return home.presetDir(); }
};

TEST_F (Presets, SavingSanitisesTheNameAndListsIt)
{
    // Outer spaces, the # and the comma go, while inner spaces stay: "  Dub #2, wide " becomes
    // "Dub 2 wide".
    bridge->handlePresetSave (object ({ { "name", "  Dub #2, wide " }, { "data", preset (0.5) } }));

    const auto file = folder().getChildFile ("Dub 2 wide.velmora");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (listedNames(), juce::StringArray ({ "Dub 2 wide" }));
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));
    // The preset object itself is the file's top level, with no name or wrapper around it.
    EXPECT_EQ ((double) juce::JSON::parse (file)["mix"], 0.5);
}

TEST_F (Presets, UnusableNamesOrDataWriteAndSendNothing)
{
    // In order: a blank name, a name with nothing left after sanitising, data that is not an
    // object, data missing, and a payload that is no object at all.
    for (const auto& payload : { object ({ { "name", "   " }, { "data", preset (0.1) } }),
                                 object ({ { "name", "#@;^," }, { "data", preset (0.1) } }),
                                 object ({ { "name", "Fine" }, { "data", 3 } }),
                                 object ({ { "name", "Fine" } }),
                                 juce::var ("x") })
        bridge->handlePresetSave (payload);

    // A refused save does not even send the list again.
    EXPECT_TRUE (page.events.empty());
    EXPECT_TRUE (folder().findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
}

TEST_F (Presets, SavingTwiceKeepsOneFileWithTheSecondContent)
{
    bridge->handlePresetSave (object ({ { "name", "Echo" }, { "data", preset (0.1) } }));
    bridge->handlePresetSave (object ({ { "name", "Echo" }, { "data", preset (0.9) } }));
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false).size(), 1);
    // The second save replaces the whole content under the same name, without asking or numbering.
    EXPECT_EQ ((double) juce::JSON::parse (folder().getChildFile ("Echo.velmora"))["mix"], 0.9);
}

TEST_F (Presets, DeletingAlwaysListsAndMovesOnlyTheNamedFile)
{
    bridge->handlePresetSave (object ({ { "name", "Keep" }, { "data", preset (0.1) } }));
    bridge->handlePresetSave (object ({ { "name", "Gone" }, { "data", preset (0.2) } }));
    // The two saves sent lists of their own; clearing lets the counts below start at zero.
    page.clear();

    bridge->handlePresetDelete (object ({ { "name", "Missing" } }));
    EXPECT_EQ (page.count ("presetList"), 1);

    // An empty name must not resolve to the folder itself or to some other preset. It still gets
    // its list, the second since the clear.
    bridge->handlePresetDelete (object ({ { "name", "" } }));
    EXPECT_EQ (page.count ("presetList"), 2);

    bridge->handlePresetDelete (object ({ { "name", "Gone" } }));
    EXPECT_FALSE (folder().getChildFile ("Gone.velmora").exists());
    EXPECT_EQ (listedNames(), juce::StringArray ({ "Keep" }));
}

TEST_F (Presets, OnlyObjectFilesDirectlyInTheFolderAreListed)
{
    // One file for each reason to be listed or skipped. The object and the array are taken; the
    // bare number, the text that is not JSON and the empty file are not, nor are another extension
    // or a file in a subfolder.
    auto dir = presets::presetFolder();
    dir.getChildFile ("Object.velmora").replaceWithText ("{\"mix\": 0.3}");
    dir.getChildFile ("Array.velmora").replaceWithText ("[1, 2]");
    dir.getChildFile ("Number.velmora").replaceWithText ("42");
    dir.getChildFile ("Text.velmora").replaceWithText ("not json at all");
    dir.getChildFile ("Empty.velmora").create();
    dir.getChildFile ("Other.json").replaceWithText ("{\"mix\": 0.3}");
    dir.getChildFile ("Sub").createDirectory();
    dir.getChildFile ("Sub").getChildFile ("Deep.velmora").replaceWithText ("{\"mix\": 0.3}");
    // Saving could not produce this name, since # is removed, but a file put there by hand is
    // listed as it is called.
    dir.getChildFile ("a#b.velmora").replaceWithText ("{}");

    bridge->sendPresetList();
    EXPECT_EQ (listedNames(), juce::StringArray ({ "a#b", "Array", "Object" }));

    // The page's delete request for a#b looks for ab.velmora: the file stays.
    bridge->handlePresetDelete (object ({ { "name", "a#b" } }));
    EXPECT_TRUE (dir.getChildFile ("a#b.velmora").existsAsFile());
}

TEST_F (Presets, EmptyFolderStillSendsAnEmptyList)
{
    bridge->sendPresetList();
    ASSERT_EQ (page.count ("presetList"), 1);
    auto* items = page.last ("presetList")["items"].getArray();
    // An empty list must still be an array: a missing or void "items" would give a null pointer
    // here.
    ASSERT_NE (items, nullptr);
    EXPECT_TRUE (items->isEmpty());
}

//==============================================================================
TEST_F (Presets, ImportingAWrappedJsonFileKeepsACopyAndLoadsIt)
{
    const auto elsewhere = home.getRoot().getChildFile ("Downloads").getChildFile ("Warm.json");
    elsewhere.getParentDirectory().createDirectory();
    // The inner name differs from the file name on purpose: the preset is called Warm after
    // Warm.json, and "ignored" appears nowhere.
    elsewhere.replaceWithText ("{\"name\": \"ignored\", \"data\": {\"mix\": 0.75, \"mode\": \"normal\"}}");

    bridge->handlePresetFileChosen (elsewhere);

    // The list comes first, so the page already knows the name when the loaded preset arrives.
    EXPECT_EQ (page.names(), juce::StringArray ({ "presetList", "presetLoaded" }));
    EXPECT_EQ (listedNames(), juce::StringArray ({ "Warm" }));
    const auto loaded = page.last ("presetLoaded");
    EXPECT_EQ (loaded["name"].toString(), "Warm");
    EXPECT_EQ ((double) loaded["data"]["mix"], 0.75);

    const auto copy = folder().getChildFile ("Warm.velmora");
    ASSERT_TRUE (copy.existsAsFile());
    // The wrapper is taken off before the copy is written, so an imported file has the same shape
    // as a saved one.
    EXPECT_FALSE (juce::JSON::parse (copy).hasProperty ("data"));
    EXPECT_EQ ((double) juce::JSON::parse (copy)["mix"], 0.75);
}

TEST_F (Presets, ImportingAFileFromTheFolderWritesNothingButStillAnswers)
{
    const auto inFolder = presets::presetFolder().getChildFile ("Warm.velmora");
    // The uneven spacing is deliberate: parsing and writing the preset again would change the text
    // and be noticed below.
    const juce::String original ("{ \"mix\":0.2 }");
    inFolder.replaceWithText (original);
    const auto modified = inFolder.getLastModificationTime();

    bridge->handlePresetFileChosen (inFolder);

    EXPECT_EQ (page.names(), juce::StringArray ({ "presetList", "presetLoaded" }));
    EXPECT_EQ (inFolder.loadFileAsString(), original);
    // The time stamp is a second witness, for a rewrite that left the same bytes.
    EXPECT_EQ (inFolder.getLastModificationTime(), modified);
}

TEST_F (Presets, CancelledOrUselessChoicesSendNothing)
{
    const auto numberFile = home.getRoot().getChildFile ("n.json");
    numberFile.replaceWithText ("42");
    const auto wrappedNumber = home.getRoot().getChildFile ("w.json");
    wrappedNumber.replaceWithText ("{\"data\": 7}");

    // The empty File is what a cancelled file chooser returns. The others are a missing file, a
    // folder, a bare number, and a wrapper whose data is not an object.
    for (const auto& chosen : { juce::File(), home.getRoot().getChildFile ("absent.velmora"), home.getRoot(), numberFile, wrappedNumber })
        bridge->handlePresetFileChosen (chosen);

    EXPECT_TRUE (page.events.empty());
}

} // namespace
