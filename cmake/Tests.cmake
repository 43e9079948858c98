# Native tests: GoogleTest executables per area, all linking the shared code target, run by CTest.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

foreach(area processor engine webview editor update)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tests/native/${area}/CMakeLists.txt)
        add_subdirectory(${CMAKE_SOURCE_DIR}/tests/native/${area} ${CMAKE_BINARY_DIR}/tests/${area})
    endif()
endforeach()
