# The editor: web view host, page bridge, presets, window size. It serves the page embedded by the
# page build; a build without the page gets a one-line placeholder so the editor still links.

target_sources(VelmoraDelay PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/EditorBridge.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/PageResource.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/Presets.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/WindowSize.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/PluginEditor.cpp)

# The page build's binary data target (BinaryData::index_html).
set(VELMORA_EDITOR_PAGE_TARGET "")
foreach(candidate VelmoraPage)
    if(TARGET ${candidate})
        set(VELMORA_EDITOR_PAGE_TARGET ${candidate})
        break()
    endif()
endforeach()

if(NOT VELMORA_EDITOR_PAGE_TARGET)
    juce_add_binary_data(VelmoraPlaceholderPage
        HEADER_NAME BinaryData.h
        NAMESPACE BinaryData
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/placeholder/index.html)
    set(VELMORA_EDITOR_PAGE_TARGET VelmoraPlaceholderPage)
endif()

target_link_libraries(VelmoraDelay PRIVATE ${VELMORA_EDITOR_PAGE_TARGET})
