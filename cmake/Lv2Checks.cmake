# Checks of the built plug-in in what LV2 and real-DAW hosts read and do.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELMORA_LILV REQUIRED IMPORTED_TARGET lilv-0)

# The bundle's metadata through lilv, against the plug-in's own parameters.
add_executable(velmora-lv2-metadata-tests ${CMAKE_SOURCE_DIR}/tests/hosts/Lv2MetadataTests.cpp)
velmora_link_shared(velmora-lv2-metadata-tests)
target_link_libraries(velmora-lv2-metadata-tests PRIVATE PkgConfig::VELMORA_LILV GTest::gtest GTest::gtest_main)
target_compile_definitions(velmora-lv2-metadata-tests PRIVATE
    "VELMORA_LV2_URI=\"${VELMORA_LV2_URI}\""
    "VELMORA_LV2_BUNDLE=\"${CMAKE_BINARY_DIR}/VelmoraDelay_artefacts/$<CONFIG>/LV2/Velmora Delay.lv2\"")
add_dependencies(velmora-lv2-metadata-tests VelmoraDelay_LV2)
gtest_discover_tests(velmora-lv2-metadata-tests DISCOVERY_TIMEOUT 60)

# Both formats in Ardour, headless: the host's values, a change, a save and reload, the echoes.
add_test(NAME lv2-vst3-in-ardour
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosts/ardour.sh ${CMAKE_BINARY_DIR}/VelmoraDelay_artefacts/$<CONFIG>
            ${CMAKE_SOURCE_DIR}/contract/parameters.json ${VELMORA_LV2_URI})
set_tests_properties(lv2-vst3-in-ardour PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
