#pragma once

// The plug-in as a host holds it, shared by the end-to-end tests and the screenshot tool: the
// processor prepared and processing audio on a thread of its own (with a play head the caller
// steers), its editor in a window on a real X display, and script run in the real page.

#include "../MessagePump.h"
#include "../PageScript.h"
#include "EditorTestSupport.h"
#include "editor/PluginEditor.h"

#include <atomic>
#include <cmath>
#include <map>

namespace velmora::test
{
// The host's audio thread: 512-sample blocks at 48 kHz, paced like a sound card, with a play
// head whose transport the test switches. Host automation arrives here, as it does in a host.
class HostAudio : public juce::AudioPlayHead, private juce::Thread
{
public:
    enum class Input
    {
        silence,
        sine,
        burst // one short burst, then silence
    };

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    explicit HostAudio (VelmoraAudioProcessor& p)
        : juce::Thread ("host audio"), processor (p)
    {
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.setPlayHead (this);
        processor.prepareToPlay (sampleRate, blockSize);
        startThread (juce::Thread::Priority::high);
    }

    ~HostAudio() override
    {
        stopThread (2000);
        processor.setPlayHead (nullptr);
        processor.releaseResources();
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing.load());
        info.setBpm (120.0);
        info.setTimeInSamples ((juce::int64) samplePosition);
        info.setTimeInSeconds ((double) samplePosition / sampleRate);
        return info;
    }

    // Host automation of one parameter (normalised), applied before the next block.
    void automate (const char* id, float normalised)
    {
        automationTarget = processor.parameters.getParameter (id);
        automationValue.store (normalised);
    }

    std::atomic<bool> playing{ true };
    std::atomic<Input> input{ Input::silence };
    std::atomic<float> lastPeak{ 0.0f };
    std::atomic<int> blocks{ 0 };
    std::atomic<float> panicBlockPeak{ -1.0f }; // output peak of the block that served a stop
    std::atomic<juce::uint32> automationAppliedAt{ 0 };

private:
    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        bool burstDone = false;

        while (!threadShouldExit())
        {
            if (const auto v = automationValue.exchange (-1.0f); v >= 0.0f && automationTarget != nullptr)
            {
                // What a host's automation lane does: set the value, tell the parameter's listeners.
                automationTarget->setValue (v);
                automationTarget->sendValueChangedMessageToListeners (v);
                automationAppliedAt.store (juce::Time::getMillisecondCounter());
            }

            const auto mode = input.load();
            if (mode != Input::burst)
                burstDone = false;
            for (int i = 0; i < blockSize; ++i)
            {
                float x = 0.0f;
                if (mode == Input::sine)
                    x = 0.5f * (float) std::sin (phase);
                else if (mode == Input::burst && !burstDone && i < 64)
                    x = 0.8f * (float) std::sin (phase);
                phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            if (mode == Input::burst)
                burstDone = true;

            const bool stopPending = processor.panicRequested.load();
            processor.processBlock (buffer, midi);
            const auto peak = buffer.getMagnitude (0, blockSize);
            if (stopPending && !processor.panicRequested.load())
                panicBlockPeak.store (peak);
            lastPeak.store (peak);
            samplePosition += blockSize;
            ++blocks;
            wait (10);
        }
    }

    VelmoraAudioProcessor& processor;
    std::atomic<juce::uint64> samplePosition{ 0 };
    juce::RangedAudioParameter* automationTarget = nullptr;
    std::atomic<float> automationValue{ -1.0f };
};

// The host's view of one parameter: gestures, and changes made inside and outside of them.
struct HostListener : juce::AudioProcessorListener
{
    explicit HostListener (VelmoraAudioProcessor& p)
        : processor (p) { processor.addListener (this); }
    ~HostListener() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (!juce::MessageManager::existsAndIsCurrentThread())
            return; // host automation on the audio thread is not the page's doing
        auto& c = counts[idOf (index)];
        ++(c.open > 0 ? c.changesInGesture : c.changesOutside);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        auto& c = counts[idOf (index)];
        ++c.begins;
        ++c.open;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        auto& c = counts[idOf (index)];
        ++c.ends;
        --c.open;
    }

    juce::String idOf (int index) const
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return p->paramID;
        return {};
    }

    struct Counts
    {
        int begins = 0, ends = 0, open = 0, changesInGesture = 0, changesOutside = 0;
    };

    VelmoraAudioProcessor& processor;
    std::map<juce::String, Counts> counts;
};

// A host window holding one editor, and script run in its page.
struct EditorWindow
{
    explicit EditorWindow (VelmoraAudioProcessor& processor)
    {
        window.setOpaque (true);
        window.setBounds (0, 0, 1100, 1000);
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        editor = std::make_unique<VelmoraAudioProcessorEditor> (processor);
        window.addAndMakeVisible (*editor);
        for (auto* child : editor->getChildren())
            if (auto* view = dynamic_cast<WebView*> (child))
                webView = view;
    }

    ~EditorWindow()
    {
        editor.reset();
        window.removeFromDesktop();
    }

    // Waits for `ready` and for the first state to be drawn (the page then reports its skin). A
    // reopened editor's page, kept from its last window, is up at once and reported its skin
    // long ago: the state sent on the tick after its `ready` is waited for too.
    bool waitUntilShown (VelmoraAudioProcessor& processor)
    {
        return pumpUntil ([&]
                          { return editor->getBridge().hasSentState(); },
                          30000) &&
               pumpUntil ([&]
                          { return processor.uiSkin.load() >= 0; },
                          10000) &&
               pumpUntil ([&]
                          { return js ("typeof document.getElementById('k-time')") == "object"; },
                          5000);
    }

    // Runs script in the page and returns the value of its last statement as text (empty on failure).
    juce::String js (const juce::String& expression)
    {
        return runPageScript (*webView, expression);
    }

    juce::String knobText (const juce::String& key)
    {
        return js ("document.getElementById('k-" + key + "').parentElement.querySelector('.kval').textContent");
    }

    juce::Component window;
    std::unique_ptr<VelmoraAudioProcessorEditor> editor;
    WebView* webView = nullptr;
};

inline void setValue (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The plug-in in a host: a processor playing on a host audio thread, in a home folder of its own.
struct PluginInAHost
{
    PluginInAHost()
    {
        // A check done just now: no network request from the editor.
        auto state = UpdateCheck::readState ("Velmora Delay");
        state->setAttribute ("lastCheck", juce::String (juce::Time::currentTimeMillis()));
        UpdateCheck::writeState ("Velmora Delay", *state);
    }

    ScopedTempHome home;
    VelmoraAudioProcessor processor;
    HostAudio audio{ processor };
    HostListener host{ processor };
};

// Synthetic pointer events as a mouse would send them to an element's centre. While the button is
// held, moves and the release are measured from where it was pressed, as a hand's are: the page
// may refit its layout during a drag (the window settling after it opened), and the pointer
// does not follow the element there.
inline const char* const pointerHelpers = R"JS(
  window.__e2ePointer = (el, type, dy) => {
    const r = el.getBoundingClientRect();
    const centre = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    if (type === 'pointerdown') window.__e2ePress = centre;
    const p = window.__e2ePress || centre;
    if (type === 'pointerup') window.__e2ePress = null;
    el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, composed: true,
      pointerId: 1, pointerType: 'mouse', button: 0, buttons: type === 'pointerup' ? 0 : 1,
      isPrimary: true, clientX: p.x, clientY: p.y + (dy || 0) }));
  };
  window.__e2eClick = (el) => {
    window.__e2ePointer(el, 'pointerdown');
    window.__e2ePointer(el, 'pointerup');
    el.click();
  };
  true
)JS";
} // namespace velmora::test
