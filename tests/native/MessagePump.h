#pragma once

// Running JUCE's message loop from a test until a condition holds. Only JUCE's event headers: it
// can be included before or after gtest, unlike anything carrying the X headers.

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// JUCE's Linux message loop step; the public wrapper around it is compiled out of plug-in builds
// (modal loops are off).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora::test
{
// Runs the message loop until `condition` holds or `timeoutMs` passed; returns the condition.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 30000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

// Runs the message loop for `milliseconds`.
inline void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    pumpUntil ([end]
               { return juce::Time::getMillisecondCounter() >= end; },
               milliseconds + 1000);
}
} // namespace velmora::test
