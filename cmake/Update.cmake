# The release check against the maker's manifest and its per-user state file.
target_sources(VelmoraDelay PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/source/update/UpdateCheck.cpp)
