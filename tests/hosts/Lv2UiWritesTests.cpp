// The built LV2 plug-in and its UI, driven as an LV2 host drives them (lilv finds the ports, the
// descriptors come straight from the library): a value that changes inside the plug-in while its
// UI is open must reach the host through the UI's write function, because the host owns the
// parameters' control ports; a value the host wrote itself must not come back.

#include "Lv2Host.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{
using namespace velmora::lv2host;

struct Write
{
    uint32_t port;
    float value;
};

class Lv2Ui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr) << "no X display (run under xvfb-run)";
        ASSERT_NO_FATAL_FAILURE (bundle.load());
        auto* uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (bundle.module, "lv2ui_descriptor"));
        ASSERT_NE (uiEntry, nullptr);
        uiDescriptor = uiEntry (0);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // The plug-in's saved state after the host set `port` to `value` and ran one block.
    std::string stateWith (uint32_t port, float value)
    {
        Instance other (bundle.descriptor, bundle.plugin, bundle.map, bundle.featureList.data());
        other.controls[port] = value;
        other.run();
        return other.savedState();
    }

    Display* display = nullptr;
    Bundle bundle;
    const LV2UI_Descriptor* uiDescriptor = nullptr;
};
} // namespace

TEST_F (Lv2Ui, PluginSideChangesReachTheHostAndHostWritesDoNotComeBack)
{
    const auto division = bundle.portIndex ("div"), feedback = bundle.portIndex ("fb");
    ASSERT_TRUE (division != UINT32_MAX && feedback != UINT32_MAX) << "the parameters are not control ports";
    const auto restored = stateWith (division, 5.0f);
    ASSERT_FALSE (restored.empty());

    Instance instance (bundle.descriptor, bundle.plugin, bundle.map, bundle.featureList.data());
    instance.run();

    // The UI in a window of the host's, with a write function that records what reaches the host.
    // Like GUI hosts, this one outlives X errors in a plug-in's windows.
    XSetErrorHandler ([] (Display*, XErrorEvent*)
                      { return 0; });
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);
    std::vector<Write> writes;
    LV2_Feature instanceAccess{ LV2_INSTANCE_ACCESS_URI, instance.handle };
    LV2_Feature parentFeature{ LV2_UI__parent, (void*) parent };
    LV2_Feature uridFeature{ LV2_URID__map, &bundle.map.feature };
    const LV2_Feature* uiFeatures[] = { &instanceAccess, &parentFeature, &uridFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    auto ui = uiDescriptor->instantiate (
        uiDescriptor, VELMORA_LV2_URI, VELMORA_LV2_BUNDLE "/",
        [] (LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
        {
            if (protocol == 0 && size == sizeof (float))
                static_cast<std::vector<Write>*> (c)->push_back ({ port, *static_cast<const float*> (data) });
        },
        &writes, &widget, uiFeatures);
    ASSERT_NE (ui, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);
    const auto idleFor = [&] (int times)
    {
        for (int i = 0; i < times; ++i)
        {
            idle->idle (ui);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    };
    idleFor (20);
    writes.clear();

    // The host moves Feedback: the plug-in takes it and sends nothing back.
    instance.controls[feedback] = 0.5f;
    instance.run();
    idleFor (10);
    for (const auto& w : writes)
        EXPECT_NE (w.port, feedback) << "the host's own value came back";

    // A state restored inside the plug-in (Division 1/4) while the UI is open reaches the host.
    writes.clear();
    const auto status = instance.restoreState (restored, bundle.map (LV2_ATOM__String));
    EXPECT_EQ (status, LV2_STATE_SUCCESS);
    idleFor (10);
    bool divisionReachedTheHost = false;
    for (const auto& w : writes)
        divisionReachedTheHost |= w.port == division && w.value == 5.0f;
    EXPECT_TRUE (divisionReachedTheHost) << writes.size() << " writes, none of Division = 5";

    uiDescriptor->cleanup (ui);
    XDestroyWindow (display, parent);
}
