// processBlock must never touch the heap: every allocation made while it runs is counted by a
// replacement of the global allocation functions in this test binary.

#include "EngineFixture.h"

#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting{ false };
std::atomic<long> allocations{ 0 };

void* allocate (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

TEST_F (EngineTest, ProcessBlockNeverAllocatesWithEveryFeatureOn)
{
    set ("sync", 1.0f);
    set ("div", 6.0f);
    set ("satType", 2.0f);
    set ("drive", 1.0f);
    set ("agc", 1.0f);
    set ("wob", 1.0f);
    set ("duck", 1.0f);
    set ("res", 14.0f);
    set ("pingpong", 1.0f);
    set ("fb", 1.1f);
    set ("crazy", 0.5f);
    set ("width", 0.3f);
    set ("pan", -0.4f);
    playHead.setTempo (133.0);
    playHead.setPlaying (true);
    playHead.info.setTimeInSeconds (1.0);
    prepare();

    juce::Random random (3);
    juce::MidiBuffer midi;
    Signal block (2, 256);
    int gateClosures = 0;
    bool gateWasReported = false;
    for (int round = 0; round < 4000; ++round)
    {
        // Loud, quiet and silent stretches; transport starts and stops; tempo, type and routing
        // change; now and then a clear is requested.
        const int phase = (round / 250) % 4;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, phase == 0 ? random.nextFloat() - 0.5f : (phase == 1 ? 0.00001f : 0.0f));
        if (round % 250 == 0)
        {
            // The silent stretch runs with a short tail so that the gate closes and clears.
            set ("fb", phase == 3 ? 0.0f : 1.1f);
            set ("sync", phase == 3 ? 0.0f : 1.0f);
            set ("time", 100.0f);
        }
        if (round % 300 == 0)
        {
            playHead.setPlaying (!playHead.info.getIsPlaying());
            playHead.setTempo (60.0 + round % 170);
            set ("satType", (float) (round / 300 % 3));
            set ("pingpong", (float) (round / 300 % 2));
            set ("bypass", round % 900 == 0 ? 1.0f : 0.0f);
            set ("dryKill", round % 1200 == 0 ? 1.0f : 0.0f);
        }
        if (round % 700 == 0)
            processor.panicRequested = true;

        counting = true;
        processor.processBlock (block, midi);
        counting = false;
        gateClosures += engine().tailGateReported && !gateWasReported ? 1 : 0;
        gateWasReported = engine().tailGateReported;
    }

    EXPECT_GT (gateClosures, 2); // the gate closed and cleared itself along the way
    EXPECT_EQ (allocations.load(), 0);
}

TEST (AllocationCounter, SeesAllocations)
{
    counting = true;
    auto* p = new std::vector<float> (100);
    counting = false;
    delete p;
    EXPECT_GE (allocations.exchange (0), 2);
}
