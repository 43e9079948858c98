#pragma once

// What every fuzz target shares: JUCE set up once with a message manager, a throw-away home
// folder so no target reads or writes the real user's files, and a check that stops the run
// (a crash for libFuzzer, a failure for the corpus replay) when a promised property breaks.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ForeignNumbers.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::fuzz
{

[[noreturn]] inline void fail (const char* what, const char* file, int line)
{
    std::fprintf (stderr, "fuzz property broken: %s (%s:%d)\n", what, file, line);
    std::abort();
}

#define VELMORA_FUZZ_CHECK(condition) \
    ((condition) ? (void) 0 : ::velmora::fuzz::fail (#condition, __FILE__, __LINE__))

inline juce::ScopedJuceInitialiser_GUI* juceForTheProcess = nullptr;

// Call first in every run; cheap after the first time.
inline void setUp()
{
    static const bool done = []
    {
        // Per-user files go to a fresh folder for the whole process, in memory where the system
        // has such a folder: JUCE syncs every file it writes to the disk, and on a disk-backed
        // /tmp that waiting was half the time of the targets that write files.
        static std::string home = std::filesystem::is_directory ("/dev/shm") ? "/dev/shm" : "/tmp";
        home += "/velmora-fuzz-home-XXXXXX";
        if (::mkdtemp (home.data()) != nullptr)
        {
            // Gone again when the run ends normally; a crashed run leaves it for inspection.
            std::atexit ([]
                         { std::error_code ignored; std::filesystem::remove_all (home, ignored); });
            ::setenv ("HOME", home.c_str(), 1);
            ::setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
            ::setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
            ::unsetenv ("XDG_DOCUMENTS_DIR");
            // Files a target hands over as chosen by the user go to the temporary folder.
            ::setenv ("TMPDIR", home.c_str(), 1);
        }
        // JUCE stays up for the whole process: libFuzzer may end it from any input, and shutting
        // JUCE down from a static destructor would race its own statics. Held here rather than
        // dropped so the leak checker sees it as alive, not as lost.
        juceForTheProcess = new juce::ScopedJuceInitialiser_GUI();
        return true;
    }();
    (void) done;
}

inline juce::String asText (const uint8_t* data, size_t size)
{
    // As a file or a network body arrives: bytes, read as UTF-8 whatever they hold. They are
    // copied first because they arrive in an allocated block, aligned, and JUCE reads text
    // that starts with a UTF-16 mark in 16-bit units (libFuzzer's data + 1 would not be).
    const juce::MemoryBlock copy (data, size);
    return juce::String::createStringFromData (copy.getData(), (int) size);
}

} // namespace velmora::fuzz
