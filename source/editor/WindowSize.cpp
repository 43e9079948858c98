#include "WindowSize.h"

#include "FieldConversions.h"
#include "ForeignXml.h"
#include "Product.h"

namespace velmora
{

namespace
{
std::unique_ptr<juce::XmlElement> readSettings()
{
    const auto file = settingsFile();
    if (!file.existsAsFile())
        return nullptr;
    // Read as text first: JUCE's file parser walks the raw bytes, and bytes that are not UTF-8
    // lead it past the end of its buffer; the text reading turns them into characters.
    return foreign::parseXml (file.loadFileAsString());
}

juce::Rectangle<int> screenRoomFor (const juce::Component& editor)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = editor.isShowing() ? displays.getDisplayForRect (editor.getScreenBounds())
                                             : displays.getPrimaryDisplay();
    if (display == nullptr)
        return {};

    auto room = display->userArea;
    // A window of JUCE's own around the editor (the standalone's, with its bars) takes its share.
    // A host's window is not ours to measure: hosts and format wrappers that hold the editor in a
    // plain component make it follow the editor, or are fixed larger than it, never bars of ours.
    const auto* top = editor.getTopLevelComponent();
    if (top != &editor && top->isOnDesktop() && dynamic_cast<const juce::ResizableWindow*> (top) != nullptr)
        room.setSize (room.getWidth() - juce::jmax (0, top->getWidth() - editor.getWidth()),
                      room.getHeight() - juce::jmax (0, top->getHeight() - editor.getHeight()));
    if (const auto* peer = top->getPeer())
        room = peer->getFrameSize().subtractedFrom (room);
    return room;
}
} // namespace

juce::File settingsFile()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (product::appFolder);
    folder.createDirectory();
    return folder.getChildFile ("settings.xml");
}

void saveGlobalScale (float scale, int screenHeight)
{
    juce::XmlElement settings ("VelmoraDelaySettings");
    settings.setAttribute ("windowScale2", (double) scale);
    settings.setAttribute ("screenHeight", screenHeight);
    settings.writeTo (settingsFile());
}

WindowSizer::WindowSizer (juce::AudioProcessorEditor& e, std::atomic<float>& instanceScale)
    : editor (e), uiScale (instanceScale), availableArea ([&e]
                                                          { return screenRoomFor (e); })
{
    editor.addComponentListener (this);
}

WindowSizer::~WindowSizer()
{
    editor.removeComponentListener (this);
}

float WindowSizer::largestScale() const
{
    const auto room = availableArea ? availableArea() : juce::Rectangle<int>();
    if (room.isEmpty())
        return maxScale;
    // Whole pixels of width, so the height that follows from it never rounds past the room.
    const auto width = std::floor (juce::jmin ((double) room.getWidth(), (double) room.getHeight() * designWidth / baseHeight));
    // On a screen smaller than the smallest window, the smallest window it is.
    return juce::jlimit (minScale, maxScale, (float) (width / designWidth));
}

void WindowSizer::keepWithinScreen()
{
    if (!sizeInitialised)
        return;
    applyPageHeight (baseHeight);
    correctHeight();
}

void WindowSizer::initialise()
{
    {
        const auto settings = readSettings();
        const auto stored = settings != nullptr && settings->hasAttribute ("screenHeight")
                                ? settings->getIntAttribute ("screenHeight")
                                : defaultPageHeight;
        baseHeight = juce::jlimit (minPageHeight, maxPageHeight, stored);
    }

    editor.setResizable (true, true);
    applyPageHeight (baseHeight);

    auto scale = uiScale.load();
    if (!(scale > 0.0f))
    {
        const auto settings = readSettings();
        scale = settings != nullptr && settings->hasAttribute ("windowScale2")
                    ? (float) foreign::toDouble (settings->getStringAttribute ("windowScale2"))
                    : defaultScale;
    }
    // NaN (a broken file) falls back to the default rather than through jlimit.
    // A size remembered from a larger screen shrinks to this one.
    scale = std::isnan (scale) ? defaultScale : juce::jlimit (minScale, juce::jmax (minScale, largestScale()), scale);
    uiScale.store (scale);

    editor.setSize (juce::roundToInt (scale * designWidth), juce::roundToInt (scale * (float) baseHeight));
    sizeInitialised = true;
}

void WindowSizer::applyPageHeight (int pageHeight)
{
    // The old ratio would bend the new limits, so it is cleared before they are set.
    auto* constrainer = editor.getConstrainer();
    if (constrainer != nullptr)
        constrainer->setFixedAspectRatio (0.0);

    const auto largest = largestScale();
    editor.setResizeLimits (juce::roundToInt (minScale * designWidth),
                            juce::roundToInt (minScale * (float) pageHeight),
                            juce::roundToInt (largest * designWidth),
                            juce::roundToInt (largest * (float) pageHeight));

    if (constrainer != nullptr)
        constrainer->setFixedAspectRatio ((double) designWidth / (double) pageHeight);
}

void WindowSizer::resized()
{
    const auto width = editor.getWidth();
    if (!sizeInitialised || width < 1)
        return;

    fitCheckCountdown = heightCheckDelayTicks;
    uiScale.store (juce::jlimit (minScale, maxScale, (float) width / (float) designWidth));
    saveCountdown = saveDelayTicks;
}

void WindowSizer::handleResize (const juce::var& payload)
{
    const auto requested = fields::toNumber (payload["s"]);
    if (!requested)
        return;

    const auto s = (float) juce::jlimit ((double) minScale, (double) largestScale(), *requested);
    editor.setSize (juce::roundToInt (s * designWidth), juce::roundToInt (s * (float) baseHeight));
}

void WindowSizer::handleFit (const juce::var& payload)
{
    const auto h = juce::jlimit (minPageHeight, maxPageHeight, fields::toInt (payload["h"]));

    if (h != baseHeight)
    {
        baseHeight = h;
        applyPageHeight (h);
        saveCountdown = saveDelayTicks;
    }

    correctHeight();
}

void WindowSizer::correctHeight()
{
    // A taller page on the same screen makes the window narrower rather than taller than the screen.
    const auto width = juce::jmin (editor.getWidth(), juce::roundToInt (largestScale() * designWidth));
    const auto wanted = juce::roundToInt ((double) width / designWidth * baseHeight);
    if (width != editor.getWidth() || std::abs (editor.getHeight() - wanted) > heightTolerance)
        editor.setSize (width, wanted);
}

void WindowSizer::tick()
{
    if (saveCountdown > 0 && --saveCountdown == 0)
        saveGlobalScale (uiScale.load(), baseHeight);

    if (fitCheckCountdown > 0 && --fitCheckCountdown == 0 && fitCorrections < maxTimerCorrections)
    {
        ++fitCorrections;
        correctHeight();
    }
}

void WindowSizer::flush()
{
    if (saveCountdown > 0)
    {
        saveCountdown = 0;
        saveGlobalScale (uiScale.load(), baseHeight);
    }
}

} // namespace velmora
