// The state string of the built LV2 plug-in handed back through its state interface, as a host
// restores a saved session: a string the plug-in stored restores its settings, and a string
// whose leading byte count does not fit its text (a damaged or hostile session file) restores
// nothing and leaves the instance as it was, without allocating what the count asks for.

#include "Lv2Host.h"

#include <string>

namespace
{
using namespace velmora::lv2host;

class Lv2State : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE (bundle.load()); }

    Bundle bundle;
};

// The characters after the byte count in a stored state string.
std::string characters (const std::string& stored)
{
    return stored.substr (stored.find ('.') + 1);
}
} // namespace

TEST_F (Lv2State, StringsWhoseCountDoesNotFitTheirTextRestoreNothing)
{
    const auto feedback = bundle.portIndex ("fb");
    ASSERT_NE (feedback, UINT32_MAX);
    const auto stringType = bundle.map (LV2_ATOM__String);

    // Another session's state (Feedback at its top) to restore from.
    Instance other (bundle.descriptor, bundle.plugin, bundle.map, bundle.featureList.data());
    other.controls[feedback] = 1.0f;
    other.run();
    const auto session = other.savedState();
    ASSERT_NE (session.find ('.'), std::string::npos);
    const auto text = characters (session);
    const auto count = std::stoull (session.substr (0, session.find ('.')));

    Instance instance (bundle.descriptor, bundle.plugin, bundle.map, bundle.featureList.data());
    instance.run();
    const auto before = instance.savedState();
    ASSERT_NE (before, session);

    const std::pair<const char*, std::string> hostile[] = {
        { "minus one, nothing after it", "-1." },
        { "minus one before real text", "-1." + text },
        { "a count that wraps to minus one in an int", "4294967295." + text },
        { "twenty digits", "99999999999999999999." + text },
        { "the largest int", "2147483647." + text },
        { "twice the bytes the text holds", std::to_string (count * 2) + "." + text },
        { "the right count, text cut short", std::to_string (count) + "." + text.substr (0, text.size() / 2) },
        { "a sign before the count", "+" + session },
    };
    for (const auto& [what, string] : hostile)
    {
        SCOPED_TRACE (what);
        // std::string keeps the terminator the way a host's atom:String does.
        EXPECT_EQ (instance.restoreState (string + '\0', stringType), LV2_STATE_SUCCESS);
        EXPECT_EQ (instance.savedState(), before);
    }

    // The same path with the string as stored: the settings come back.
    EXPECT_EQ (instance.restoreState (session, stringType), LV2_STATE_SUCCESS);
    EXPECT_EQ (instance.savedState(), session);
}
