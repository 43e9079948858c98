#pragma once

// Window size of the editor. The page is laid out 750 CSS pixels wide and `baseHeight` high and
// scales itself to the window; the window keeps that aspect ratio within fixed limits, and its
// scale is remembered per instance (the processor's uiScale, saved with the project) and per
// user (the global settings file, so new instances open at the last size used).

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace velmora
{

// "<user application data>/Velmora Delay/settings.xml"; the folder is created when missing.
juce::File settingsFile();

// Rewrites the global settings file whole. A failed write is not reported.
void saveGlobalScale (float scale, int screenHeight);

class WindowSizer
{
public:
    static constexpr int designWidth = 750;
    static constexpr int defaultPageHeight = 843;
    static constexpr int minPageHeight = 400, maxPageHeight = 2000;
    static constexpr float minScale = 0.6f, maxScale = 1.8f;
    static constexpr float defaultScale = 0.663f;
    static constexpr int saveDelayTicks = 15;
    static constexpr int heightCheckDelayTicks = 8;
    static constexpr int heightTolerance = 2;
    static constexpr int maxTimerCorrections = 6;

    WindowSizer (juce::AudioProcessorEditor& editor, std::atomic<float>& instanceScale);

    // Reads the global file, sets limits, aspect ratio and the first size. Until this has run,
    // resized() keeps no books, so the constructor's own sizes schedule no save.
    void initialise();

    // Call from the editor's resized(): the scale follows the width.
    void resized();

    // Page messages.
    void handleResize (const juce::var& payload); // {s}: requested scale
    void handleFit (const juce::var& payload);    // {h}: the page's layout height

    // One 33 ms timer tick: the pending save and the delayed height check.
    void tick();

    // The editor is closing: a save still pending is written now.
    void flush();

    int getBaseHeight() const { return baseHeight; }
    int getSaveCountdown() const { return saveCountdown; }
    int getFitCorrections() const { return fitCorrections; }

private:
    void applyPageHeight (int pageHeight);
    void correctHeight();

    juce::AudioProcessorEditor& editor;
    std::atomic<float>& uiScale;

    bool sizeInitialised = false;
    int saveCountdown = 0;
    int fitCheckCountdown = 0;
    int fitCorrections = 0;
    int baseHeight = defaultPageHeight;
};

} // namespace velmora
