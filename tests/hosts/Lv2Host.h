/*
 * Loads the built plug-in into the test's own process and runs it block by block. Bundle::load()
 * comes first: it fills the descriptor, lilv's plug-in, the URID map and the feature list from
 * which each Instance is built. A test then sets control values by port index, calls run(), and
 * reads or replaces the settings through the state interface. The plug-in is given raw addresses
 * inside both objects, so a Bundle must outlive its instances, and neither may be copied or moved
 * once in use.
 */
#pragma once

// A small LV2 host for the tests that drive the built plug-in straight through its descriptors:
// lilv reads the bundle and finds the ports, the library's entry points are called directly, and
// every port is connected as a host connects it.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::lv2host
{
// The feature carries this object's own address as its handle, so a copy would go on filling the
// original's table.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature{ this, [] (LV2_URID_Map_Handle h, const char* uri)
                          {
                              auto& ids = static_cast<UridMap*> (h)->ids;
                              // An id is the count of URIs so far plus one, since LV2 keeps 0 for
                              // "no id". With two stored, a third gets 3; asking for it again
                              // offers 4, but emplace keeps the existing entry and returns 3.
                              return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
                          } };
    LV2_URID operator() (const char* uri) { return feature.map (this, uri); }
};

// One plug-in instance with every port connected, as a host keeps it.
struct Instance
{
    Instance (const LV2_Descriptor* d, const LilvPlugin* plugin, UridMap& map, const LV2_Feature* const* features)
        : descriptor (d)
    {
        handle = descriptor->instantiate (descriptor, 48000.0, VELMORA_LV2_BUNDLE "/", features);
        const auto ports = lilv_plugin_get_num_ports (plugin);
        // Sized for all ports, whatever their kind, so that a port index is also the index here
        // and in the audio buffers. The sizes must be final before connecting, as a reallocation
        // would leave the plug-in with stale addresses.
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
                // An atom's size leaves out its own 8-byte header. The input is an empty sequence,
                // a body with no events; the output states its room, 16384 - 8 = 16376 bytes.
                sequence->atom.size = symbol == "in" ? sizeof (LV2_Atom_Sequence_Body) : (uint32_t) buffer.size() - sizeof (LV2_Atom);
                descriptor->connect_port (handle, i, buffer.data());
            }
            else if (symbol.rfind ("audio_", 0) == 0)
                descriptor->connect_port (handle, i, audio[i].data());
            else
            {
                // lilv reports NaN for a port that declares no default.
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                descriptor->connect_port (handle, i, &controls[i]);
            }
        }
        descriptor->activate (handle);
    }

    // The buffers are members, so they are still there while the plug-in shuts down.
    ~Instance()
    {
        descriptor->deactivate (handle);
        descriptor->cleanup (handle);
    }

    void run()
    {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        // A plug-in overwrites this size with the length of what it wrote, so the full room is
        // stated again before each block.
        out->atom.size = (uint32_t) output.size() - sizeof (LV2_Atom);
        descriptor->run (handle, blockSize);
    }

    const LV2_State_Interface& state() const
    {
        return *static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    }

    // The state string the plug-in stores, as a host saves it.
    std::string savedState() const
    {
        std::string saved;
        state().save (
            handle,
            [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
            {
                // Copied by size, not up to a terminator, because the value need only stay valid
                // during this call. The key is ignored, so a later property would replace an
                // earlier one.
                static_cast<std::string*> (h)->assign (static_cast<const char*> (value), size);
                return (LV2_State_Status) LV2_STATE_SUCCESS;
            },
            &saved, 0, nullptr);
        return saved;
    }

    // Hands `text` back to the plug-in as the state string, as a host restores a saved session.
    LV2_State_Status restoreState (const std::string& text, LV2_URID stringType) const
    {
        // Lives on the stack, which is enough because the callback is used only during restore().
        std::pair<const std::string*, LV2_URID> property{ &text, stringType };
        return state().restore (
            handle,
            [] (LV2_State_Handle h, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
            {
                // Answers whatever key is asked for with the same text. The size counts no
                // implicit terminator, so a caller that wants one passed on appends it to the
                // text.
                auto* p = static_cast<std::pair<const std::string*, LV2_URID>*> (h);
                *size = p->first->size();
                *type = p->second;
                *flags = 0;
                return p->first->data();
            },
            &property, 0, nullptr);
    }

    static constexpr uint32_t blockSize = 256;
    const LV2_Descriptor* descriptor;
    LV2_Handle handle = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    std::vector<uint8_t> input, output;
};

// The built bundle as a host loads it: lilv's view of the plug-in, its library opened, and the
// features every instance gets.
struct Bundle
{
    // Call through ASSERT_NO_FATAL_FAILURE.
    void load()
    {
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
        // The parsed path is lilv's allocation, needed only until dlopen returns.
        lilv_free ((void*) library);
        ASSERT_NE (module, nullptr) << dlerror();
        auto* pluginEntry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (module, "lv2_descriptor"));
        ASSERT_NE (pluginEntry, nullptr);
        descriptor = pluginEntry (0);

        // A member, not a local, because the option below stores its address.
        maxBlock = (int32_t) Instance::blockSize;
        options = { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        features = { { LV2_URID__map, &map.feature }, { LV2_OPTIONS__options, options.data() }, { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        // Points into the features vector, which must not change afterwards; the null ends the
        // list for the plug-in.
        featureList = { &features[0], &features[1], &features[2], nullptr };
    }

    // The library stays loaded: its message thread and statics outlive the last instance.
    ~Bundle()
    {
        if (world != nullptr)
            lilv_world_free (world);
    }

    // UINT32_MAX when the plug-in has no such port.
    uint32_t portIndex (const char* symbol) const
    {
        auto* node = lilv_new_string (world, symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, node);
        lilv_node_free (node);
        return port != nullptr ? lilv_port_get_index (plugin, port) : UINT32_MAX;
    }

    LilvWorld* world = nullptr;
    // Belongs to the world and goes with it.
    const LilvPlugin* plugin = nullptr;
    void* module = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    // Shared by the instances, so a type id means the same in each and state saved by one can be
    // restored into another.
    UridMap map;
    int32_t maxBlock = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
};

} // namespace velmora::lv2host
