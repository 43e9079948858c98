// The built LV2 plug-in and its UI, driven as an LV2 host drives them (lilv finds the ports, the
// descriptors come straight from the library): a value that changes inside the plug-in while its
// UI is open must reach the host through the UI's write function, because the host owns the
// parameters' control ports; a value the host wrote itself must not come back.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature{ this, [] (LV2_URID_Map_Handle h, const char* uri)
                          {
                              auto& ids = static_cast<UridMap*> (h)->ids;
                              return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
                          } };
    LV2_URID operator() (const char* uri) { return feature.map (this, uri); }
};

struct Write
{
    uint32_t port;
    float value;
};

// One plug-in instance with every port connected, as a host keeps it.
struct Instance
{
    Instance (const LV2_Descriptor* d, const LilvPlugin* plugin, UridMap& map, const LV2_Feature* const* features)
        : descriptor (d)
    {
        handle = descriptor->instantiate (descriptor, 48000.0, VELMORA_LV2_BUNDLE "/", features);
        const auto ports = lilv_plugin_get_num_ports (plugin);
        controls.assign (ports, 0.0f);
        std::vector<float> mins (ports), maxs (ports), defaults (ports);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
        audio.assign (ports, std::vector<float> (blockSize, 0.0f));
        for (uint32_t i = 0; i < ports; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const auto symbol = std::string (lilv_node_as_string (lilv_port_get_symbol (plugin, port)));
            if (symbol == "in" || symbol == "out")
            {
                auto& buffer = symbol == "in" ? input : output;
                buffer.assign (16384, 0);
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
                sequence->atom.type = map (symbol == "in" ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
                sequence->atom.size = symbol == "in" ? sizeof (LV2_Atom_Sequence_Body) : (uint32_t) buffer.size() - sizeof (LV2_Atom);
                descriptor->connect_port (handle, i, buffer.data());
            }
            else if (symbol.rfind ("audio_", 0) == 0)
                descriptor->connect_port (handle, i, audio[i].data());
            else
            {
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                descriptor->connect_port (handle, i, &controls[i]);
            }
        }
        descriptor->activate (handle);
    }

    ~Instance()
    {
        descriptor->deactivate (handle);
        descriptor->cleanup (handle);
    }

    void run()
    {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        out->atom.size = (uint32_t) output.size() - sizeof (LV2_Atom);
        descriptor->run (handle, blockSize);
    }

    const LV2_State_Interface& state() const
    {
        return *static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    }

    static constexpr uint32_t blockSize = 256;
    const LV2_Descriptor* descriptor;
    LV2_Handle handle = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    std::vector<uint8_t> input, output;
};

class Lv2Ui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr) << "no X display (run under xvfb-run)";

        world = lilv_world_new();
        auto* bundleUri = lilv_new_file_uri (world, nullptr, VELMORA_LV2_BUNDLE "/");
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);
        auto* uri = lilv_new_uri (world, VELMORA_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        ASSERT_NE (plugin, nullptr);

        const auto* library = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (plugin)), nullptr);
        module = dlopen (library, RTLD_NOW | RTLD_LOCAL);
        lilv_free ((void*) library);
        ASSERT_NE (module, nullptr) << dlerror();
        auto* pluginEntry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (module, "lv2_descriptor"));
        auto* uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (module, "lv2ui_descriptor"));
        ASSERT_TRUE (pluginEntry && uiEntry);
        descriptor = pluginEntry (0);
        uiDescriptor = uiEntry (0);

        maxBlock = (int32_t) Instance::blockSize;
        options = { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        features = { { LV2_URID__map, &map.feature }, { LV2_OPTIONS__options, options.data() }, { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        featureList = { &features[0], &features[1], &features[2], nullptr };
    }

    void TearDown() override
    {
        if (world != nullptr)
            lilv_world_free (world);
        if (display != nullptr)
            XCloseDisplay (display);
        // The library stays loaded: its message thread and statics outlive the last instance.
    }

    // UINT32_MAX when the plug-in has no such port.
    uint32_t portIndex (const char* symbol) const
    {
        auto* node = lilv_new_string (world, symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, node);
        lilv_node_free (node);
        return port != nullptr ? lilv_port_get_index (plugin, port) : UINT32_MAX;
    }

    // The plug-in's saved state after the host set `port` to `value` and ran one block.
    std::string stateWith (uint32_t port, float value)
    {
        Instance other (descriptor, plugin, map, featureList.data());
        other.controls[port] = value;
        other.run();
        std::string saved;
        other.state().save (
            other.handle,
            [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
            {
                static_cast<std::string*> (h)->assign (static_cast<const char*> (value), size);
                return (LV2_State_Status) LV2_STATE_SUCCESS;
            },
            &saved, 0, nullptr);
        return saved;
    }

    Display* display = nullptr;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    void* module = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    const LV2UI_Descriptor* uiDescriptor = nullptr;
    UridMap map;
    int32_t maxBlock = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
};
} // namespace

TEST_F (Lv2Ui, PluginSideChangesReachTheHostAndHostWritesDoNotComeBack)
{
    const auto division = portIndex ("div"), feedback = portIndex ("fb");
    ASSERT_TRUE (division != UINT32_MAX && feedback != UINT32_MAX) << "the parameters are not control ports";
    const auto restored = stateWith (division, 5.0f);
    ASSERT_FALSE (restored.empty());

    Instance instance (descriptor, plugin, map, featureList.data());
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
    LV2_Feature uridFeature{ LV2_URID__map, &map.feature };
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
    const auto status = instance.state().restore (
        instance.handle,
        [] (LV2_State_Handle h, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
        {
            auto* text = static_cast<std::pair<const std::string*, LV2_URID>*> (h);
            *size = text->first->size();
            *type = text->second;
            *flags = 0;
            return text->first->data();
        },
        std::make_unique<std::pair<const std::string*, LV2_URID>> (&restored, map (LV2_ATOM__String)).get(), 0, nullptr);
    EXPECT_EQ (status, LV2_STATE_SUCCESS);
    idleFor (10);
    bool divisionReachedTheHost = false;
    for (const auto& w : writes)
        divisionReachedTheHost |= w.port == division && w.value == 5.0f;
    EXPECT_TRUE (divisionReachedTheHost) << writes.size() << " writes, none of Division = 5";

    uiDescriptor->cleanup (ui);
    XDestroyWindow (display, parent);
}
