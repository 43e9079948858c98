#pragma once

// The native side of the page's event bridge: what every page message does to the processor,
// and what the editor pushes back (state, meters, presets, update notices). It knows nothing of
// the web view; the editor hands it an emitter that forwards to the browser, and tests hand it a
// recorder.

#include "PluginProcessor.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora
{

class EditorBridge
{
public:
    using Emitter = std::function<void (const juce::Identifier& eventId, const juce::var& payload)>;
    // Hands over a payload already written as JSON text (the meters, built here at every tick
    // without going through juce::var). Without one, such payloads are parsed and go to the
    // Emitter, so a recorder sees what the page would receive.
    using JsonEmitter = std::function<void (const juce::Identifier& eventId, const std::string& json)>;
    using UrlLauncher = std::function<void (const juce::URL&)>;

    EditorBridge (VelmoraAudioProcessor& processor, Emitter emitter, JsonEmitter jsonEmitter = nullptr);

    // Ends every host gesture the page left open.
    ~EditorBridge();

    // ---- Page to native (payloads as the page sends them; anything else is converted).
    void handleReady();
    void handleParams (const juce::var& payload);
    void handlePanic();
    void handleTouch (const juce::var& payload);
    void handleUi (const juce::var& payload);
    void handleOpenUrl (const juce::var& payload);
    void handlePresetSave (const juce::var& payload);
    void handlePresetDelete (const juce::var& payload);
    void handleUpdateDismiss (const juce::var& payload);

    // The preset file chooser's answer (an empty File when the user cancelled).
    void handlePresetFileChosen (const juce::File& chosen);

    // ---- Native to page.
    // One 33 ms tick: meters when their text moved since the page last got it (and the first tick
    // after `ready`), state when the snapshot moved. Nothing before `ready`. A page at rest is
    // woken by nothing: an unchanged reading would cost the web process a script run and a parse
    // and show nothing new.
    void tick();
    void sendPresetList();
    void showUpdate (const juce::String& version, const juce::String& url, const juce::String& notes);

    // Normalised value of every parameter in host order, then the host tempo.
    std::vector<float> snapshot() const;

    // Sets a parameter from a value in its own units, as one host gesture of its own unless the
    // page holds a gesture on it. Changes of 1e-6 (normalised) or less are not made.
    void setParam (const juce::String& parameterId, float value);

    void endOpenGestures();

    bool isPageReady() const { return pageReady; }
    // The page has been sent the state since its last `ready` (the tick after it).
    bool hasSentState() const { return pageReady && !lastSentSnapshot.empty(); }
    const juce::var& getPendingUpdate() const { return pendingUpdate; }
    const juce::StringArray& getTouchedParameters() const { return touchedParameters; }

    // Names pushed in `state` for a raw choice value, truncated; empty when out of range.
    static juce::String saturationTypeName (float rawValue); // lower case
    static juce::String divisionName (float rawValue);
    static juce::String choiceText (const contract::ParameterInfo& p, float rawValue);

    // The choice index a page text names (ignoring letter case where the page writes names in
    // lower case), or -1.
    static int choiceIndex (const contract::ParameterInfo& p, const juce::String& text);

    // Every parameter's field as `state` carries it, in bridge order, from raw parameter values.
    static juce::var parameterFields (const std::function<float (const contract::ParameterInfo&)>& rawValue);

    // Only https addresses whose host is exactly the maker's (with or without "www.") pass.
    static bool isVendorAddress (const juce::String& url);

    // Opens an address in the system browser; tests replace it.
    UrlLauncher launchUrl;
    static void openInSystemBrowser (const juce::URL& url);

    // Where the dismissal of a notice is recorded (the update state file); tests replace it.
    std::function<void (const juce::String& version)> recordDismissal;

    // The `meters` payload as JSON text: levels, transport and tempo as read, the scope points
    // rounded to 1e-4 (a hundredth of a pixel at the largest scale), so the text stays small.
    const std::string& metersJson();

private:
    // One tick's readings of the engine; the meters text is rebuilt only when they move.
    struct MeterReadings
    {
        float l = 0, r = 0, gr = 0, bpm = 0;
        bool playing = false;
        double time = 0;
        std::array<float, velmora::contract::messages::toPage::meters::wlLength> wl{}, wr{};

        bool operator== (const MeterReadings&) const;
    };

    void emit (const juce::Identifier& eventId, const juce::var& payload) const;
    void emitJson (const juce::Identifier& eventId, const std::string& json) const;
    MeterReadings readMeters() const;
    juce::var buildState() const;

    VelmoraAudioProcessor& processor;
    Emitter emitter;
    JsonEmitter jsonEmitter;
    MeterReadings lastMeters;
    std::string lastMetersJson; // empty until the first build
    std::string metersScratch;  // the next text, built beside the last one to compare
    // Counts the changes of the meters text: readings that move by less than the text shows (a
    // scope point by under 1e-4) leave it as it was.
    uint64_t metersVersion = 0;
    uint64_t sentMetersVersion = 0; // the version the page last got; 0: none since `ready`

    juce::StringArray touchedParameters; // ids whose host gesture the page opened with `touch`
    bool pageReady = false;
    juce::var pendingUpdate;             // the last notice, re-sent after `ready`
    std::vector<float> lastSentSnapshot; // what the page is believed to show
};

} // namespace velmora
