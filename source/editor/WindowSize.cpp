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
    : editor (e), uiScale (instanceScale)
{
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
    scale = std::isnan (scale) ? defaultScale : juce::jlimit (minScale, maxScale, scale);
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

    editor.setResizeLimits (juce::roundToInt (minScale * designWidth),
                            juce::roundToInt (minScale * (float) pageHeight),
                            juce::roundToInt (maxScale * designWidth),
                            juce::roundToInt (maxScale * (float) pageHeight));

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

    const auto s = (float) juce::jlimit ((double) minScale, (double) maxScale, *requested);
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
    const auto width = editor.getWidth();
    const auto wanted = juce::roundToInt ((double) width / designWidth * baseHeight);
    if (std::abs (editor.getHeight() - wanted) > heightTolerance)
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
