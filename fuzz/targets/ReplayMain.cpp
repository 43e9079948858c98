// Replays a corpus folder through one fuzz target with the ordinary compiler, so every seed and
// every crash reproducer found so far runs in the normal test run. Usage: replay <target> <folder>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// ReplayTargets.inc (written by the build) names every target: VELMORA_FUZZ_TARGET (name).
#define VELMORA_FUZZ_TARGET(name) extern "C" int velmoraFuzz_##name (const uint8_t*, size_t);
#include "ReplayTargets.inc"
#undef VELMORA_FUZZ_TARGET

namespace
{
struct Target
{
    const char* name;
    int (*run) (const uint8_t*, size_t);
};

#define VELMORA_FUZZ_TARGET(name) { #name, velmoraFuzz_##name },
constexpr Target targets[] = {
#include "ReplayTargets.inc"
};
#undef VELMORA_FUZZ_TARGET
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <target> <corpus folder>\n", argv[0]);
        return 2;
    }

    for (const auto& target : targets)
    {
        if (std::strcmp (target.name, argv[1]) != 0)
            continue;

        const juce::File folder{ juce::String::fromUTF8 (argv[2]) };
        auto files = folder.findChildFiles (juce::File::findFiles, false);
        if (files.isEmpty())
        {
            std::fprintf (stderr, "no corpus in %s\n", argv[2]);
            return 1;
        }

        files.sort();
        for (const auto& file : files)
        {
            juce::MemoryBlock data;
            file.loadFileAsData (data);
            // The targets abort on a broken property, as under libFuzzer; reaching the end is a pass.
            target.run (static_cast<const uint8_t*> (data.getData()), data.getSize());
        }
        return 0;
    }

    std::fprintf (stderr, "unknown target %s\n", argv[1]);
    return 2;
}
