# Native tests: GoogleTest executables per area, all linking the shared code target, run by CTest.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

string(TOLOWER "${VELMORA_SKIP_PARTS}" velmora_skipped_areas)
foreach(area processor engine webview editor update hosting torture fuzz)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tests/native/${area}/CMakeLists.txt AND NOT area IN_LIST velmora_skipped_areas)
        add_subdirectory(${CMAKE_SOURCE_DIR}/tests/native/${area} ${CMAKE_BINARY_DIR}/tests/${area})
    endif()
endforeach()

# The built formats in hosts that are not ours.
set(VELMORA_ARTEFACTS_DIR "${CMAKE_BINARY_DIR}/VelmoraDelay_artefacts/$<CONFIG>")
find_program(VELMORA_LV2INFO lv2info)
if(VELMORA_LV2INFO)
    add_test(NAME lv2-bundle-in-lilv COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosts/lv2info.sh ${VELMORA_ARTEFACTS_DIR})
endif()
find_program(VELMORA_XVFB_RUN xvfb-run)
if(VELMORA_XVFB_RUN)
    add_test(NAME standalone-starts COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosts/standalone.sh ${VELMORA_ARTEFACTS_DIR})
endif()
