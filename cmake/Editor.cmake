# The editor: web view host, page bridge, presets, window size. It serves the page that cmake/Page.cmake
# embeds (BinaryData::index_html).

target_sources(VelmoraDelay PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/EditorBridge.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/PageResource.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/Presets.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/WindowSize.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/source/editor/PluginEditor.cpp)
