# The LV2 wrapper is built from a patched copy of Debian's JUCE module source (see the patch's own
# header for what it changes and why). The copy lives in the build folder; the patch is applied
# anew whenever it or the system's source changes, and the build fails if it no longer applies.
find_program(VELMORA_PATCH_TOOL patch REQUIRED)

get_target_property(velmora_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(velmora_lv2_original "${velmora_juce_modules}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
set(velmora_lv2_patch "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce-lv2-client.patch")
set(velmora_lv2_client "${CMAKE_BINARY_DIR}/juce-lv2-client")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${velmora_lv2_original}" "${velmora_lv2_patch}")

# Debian ships the file with CR LF line ends; the patch is kept with LF ends.
set(velmora_lv2_work "${velmora_lv2_client}/work")
file(REMOVE_RECURSE "${velmora_lv2_work}")
file(READ "${velmora_lv2_original}" velmora_lv2_text)
string(REPLACE "\r\n" "\n" velmora_lv2_text "${velmora_lv2_text}")
file(WRITE "${velmora_lv2_work}/LV2/juce_LV2_Client.cpp" "${velmora_lv2_text}")
execute_process(
    COMMAND "${VELMORA_PATCH_TOOL}" --batch --forward --silent -p1 -i "${velmora_lv2_patch}"
    WORKING_DIRECTORY "${velmora_lv2_work}"
    RESULT_VARIABLE velmora_lv2_patched
    OUTPUT_VARIABLE velmora_lv2_patch_output
    ERROR_VARIABLE velmora_lv2_patch_output)
if(NOT velmora_lv2_patched EQUAL 0)
    message(FATAL_ERROR "patches/juce-lv2-client.patch does not apply to ${velmora_lv2_original}:\n${velmora_lv2_patch_output}")
endif()
# Copied only when different, so a new configure run does not rebuild the wrapper.
file(MAKE_DIRECTORY "${velmora_lv2_client}/LV2")
file(COPY_FILE "${velmora_lv2_work}/LV2/juce_LV2_Client.cpp" "${velmora_lv2_client}/LV2/juce_LV2_Client.cpp" ONLY_IF_DIFFERENT)
file(REMOVE_RECURSE "${velmora_lv2_work}")
file(CONFIGURE OUTPUT "${velmora_lv2_client}/juce_audio_plugin_client_LV2.cpp"
     CONTENT "// The LV2 wrapper, from the patched copy beside this file.\n#include \"LV2/juce_LV2_Client.cpp\"\n")

# The LV2 target compiles the wrapper through JUCE's per-format interface library: swap the
# module's unit for the patched one there.
get_target_property(velmora_lv2_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(TRANSFORM velmora_lv2_sources REPLACE ".*/juce_audio_plugin_client/juce_audio_plugin_client_LV2\\.cpp$"
     "${velmora_lv2_client}/juce_audio_plugin_client_LV2.cpp")
if(NOT "${velmora_lv2_client}/juce_audio_plugin_client_LV2.cpp" IN_LIST velmora_lv2_sources)
    message(FATAL_ERROR "JUCE's LV2 wrapper unit was not found in juce_audio_plugin_client_LV2")
endif()
set_property(TARGET juce_audio_plugin_client_LV2 PROPERTY INTERFACE_SOURCES "${velmora_lv2_sources}")
