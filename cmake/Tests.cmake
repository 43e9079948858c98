# Native tests: GoogleTest executables per area, all linking the shared code target, run by CTest.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# Tests that open windows run on an X server of their own, one that never resets (the script says
# why): ${VELMORA_VIRTUAL_DISPLAY} WIDTHxHEIGHT COMMAND...
find_program(VELMORA_XVFB_RUN xvfb-run REQUIRED)
set(VELMORA_VIRTUAL_DISPLAY bash ${CMAKE_SOURCE_DIR}/tests/virtual-display.sh)

foreach(area processor engine webview editor update hosting torture fuzz e2e)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/native/${area} ${CMAKE_BINARY_DIR}/tests/${area})
endforeach()

# The built formats in hosts that are not ours.
include(${CMAKE_SOURCE_DIR}/cmake/Lv2Checks.cmake)
set(VELMORA_ARTEFACTS_DIR "${CMAKE_BINARY_DIR}/VelmoraDelay_artefacts/$<CONFIG>")
# Always registered: each check finds its tools itself, skips (77) without them on a developer's
# machine and fails under CI=true (tests/hosts/missing.sh).
add_test(NAME lv2-bundle-in-lilv COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosts/lv2info.sh ${VELMORA_ARTEFACTS_DIR})
add_test(NAME standalone-starts COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosts/standalone.sh ${VELMORA_ARTEFACTS_DIR})
add_test(NAME lv2-in-jalv COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosts/jalv.sh ${VELMORA_ARTEFACTS_DIR})
add_test(NAME standalone-shows-page COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosts/standalone-page.sh ${VELMORA_ARTEFACTS_DIR})
add_test(NAME virtual-display-never-resets COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosts/display-never-resets.sh)
set_tests_properties(lv2-bundle-in-lilv standalone-starts lv2-in-jalv standalone-shows-page virtual-display-never-resets
    PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(lv2-in-jalv PROPERTIES TIMEOUT 240)
set_tests_properties(standalone-shows-page PROPERTIES TIMEOUT 120)

# The page in the real window and the standalone app, worked by real X input.
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/hosts ${CMAKE_BINARY_DIR}/tests/hosts)
