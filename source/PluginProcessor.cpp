#include "PluginProcessor.h"
#include "ForeignNumbers.h"
#include "ForeignXml.h"
#include "editor/PluginEditor.h"
#include "webview/HelperConnection.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Skew that puts `centre` at the middle of the knob's travel, worked out in single precision so
// the ranges match what hosts saved in earlier projects.
float skewForCentre (float min, float max, float centre)
{
    return std::log (0.5f) / std::log ((centre - min) / (max - min));
}

// Whether the text in a state blob, as getXmlFromBinary frames it, is safe for JUCE to read:
// whole UTF-8 (JUCE copies the bytes into a string unchecked, and its XML reader steps over a
// multi-byte sequence by its first byte alone, so one cut short at the end leads it past the
// string's end) and without what would make its XML reader loop for ever or overrun. A state this plug-in
// wrote is always both; blobs that are not framed are refused by getXmlFromBinary itself.
bool stateTextIsSafe (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return true;
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return true;
    const auto* text = static_cast<const char*> (data) + 8;
    const auto size = (size_t) juce::jmin (sizeInBytes - 8, length);
    const auto* end = static_cast<const char*> (std::memchr (text, 0, size)); // JUCE reads up to here
    return juce::CharPointer_UTF8::isValidString (text, (int) size)
           && ! velmora::foreign::unsafeForJuceReader (text, end != nullptr ? (size_t) (end - text) : size);
}

// JUCE's copy of XML into a tree keeps an attribute given twice as two properties of one name;
// the tree then reads the first and saves the last, so a state saved after loading would differ
// from the one loaded. Only the first, the one read, is kept, in the root and its children.
void keepFirstOfRepeatedProperties (juce::ValueTree& tree, bool withChildren)
{
    juce::NamedValueSet first;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto name = tree.getPropertyName (i); ! first.contains (name))
            first.set (name, tree.getProperty (name));

    if (first.size() != tree.getNumProperties())
    {
        tree.removeAllProperties (nullptr);
        for (const auto& property : first)
            tree.setProperty (property.name, property.value, nullptr);
    }

    if (withChildren)
        for (auto child : tree)
            keepFirstOfRepeatedProperties (child, false);
}

juce::NormalisableRange<float> rangeOf (const velmora::contract::ParameterInfo& p)
{
    const auto skew = p.skewed ? skewForCentre (p.min, p.max, p.centre) : 1.0f;
    return { p.min, p.max, 0.0f, skew, false };
}

const juce::String stateType { velmora::product::stateType };
} // namespace

VelmoraAudioProcessor::VelmoraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (stateType), createLayout()),
      tails (parameters.getRawParameterValue (ParamIDs::tails))
{
    velmora::webview::instanceStarted();
}

// The page its editor kept goes with the instance, and the editors' warm helper with the last
// instance of the process.
VelmoraAudioProcessor::~VelmoraAudioProcessor()
{
    velmora::WebView::releaseKeptPage (this);
    velmora::webview::instanceEnded();
}

juce::AudioProcessorValueTreeState::ParameterLayout VelmoraAudioProcessor::createLayout()
{
    using velmora::contract::ParamType;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The table is in host order: these indices are what hosts store automation against.
    for (const auto& p : velmora::contract::parameters)
    {
        const juce::ParameterID id { p.id, 1 };
        switch (p.type)
        {
            case ParamType::floating:
                layout.add (std::make_unique<juce::AudioParameterFloat> (id, p.name, rangeOf (p), p.defaultValue,
                                                                         juce::AudioParameterFloatAttributes().withLabel (p.label)));
                break;
            case ParamType::toggle:
                layout.add (std::make_unique<juce::AudioParameterBool> (id, p.name, p.defaultValue > 0.5f));
                break;
            case ParamType::choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (id, p.name, juce::StringArray (p.choices, p.numChoices),
                                                                          (int) p.defaultValue));
                break;
        }
    }

    return layout;
}

const juce::String VelmoraAudioProcessor::getName() const { return velmora::product::name; }

void VelmoraAudioProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
}

void VelmoraAudioProcessor::releaseResources() {}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.process (buffer,
                    { getTotalNumInputChannels(), getTotalNumOutputChannels(), isNonRealtime(), getPlayHead() },
                    panicRequested);
}

void VelmoraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (tails->load() <= 0.5f)
        return AudioProcessor::processBlockBypassed (buffer, midi);
    engine.process (buffer,
                    { getTotalNumInputChannels(), getTotalNumOutputChannels(), isNonRealtime(), getPlayHead(), true },
                    panicRequested);
}

double VelmoraAudioProcessor::getTailLengthSeconds() const
{
    // VST3 hosts take an infinite tail as "keep calling me"; elsewhere 600 s stands for the same.
    if (wrapperType == wrapperType_VST3)
        return std::numeric_limits<double>::infinity();
    return 600.0;
}

bool VelmoraAudioProcessor::acceptsMidi() const { return false; }
bool VelmoraAudioProcessor::producesMidi() const { return false; }
bool VelmoraAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VelmoraAudioProcessor::createEditor()
{
    return new VelmoraAudioProcessorEditor (*this);
}

bool VelmoraAudioProcessor::hasEditor() const { return true; }

int VelmoraAudioProcessor::getNumPrograms() { return 1; }
int VelmoraAudioProcessor::getCurrentProgram() { return 0; }
void VelmoraAudioProcessor::setCurrentProgram (int) {}
const juce::String VelmoraAudioProcessor::getProgramName (int) { return {}; }
void VelmoraAudioProcessor::changeProgramName (int, const juce::String&) {}

bool VelmoraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    return in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono();
}

//==============================================================================
// Saved state: the parameter tree as XML in JUCE's binary frame, plus the four interface values
// as attributes of the root. The root's name is the only identity check; there is no version.

void VelmoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty ("uiTint", (double) uiTint.load(), nullptr);
    state.setProperty ("uiScale", (double) uiScale.load(), nullptr);
    state.setProperty ("uiNeg", uiNeg.load(), nullptr);
    state.setProperty ("uiSkin", uiSkin.load(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // getXmlFromBinary checks the magic number and a positive length, cuts a length larger than
    // the data to what is there, and parses the whole text.
    if (! stateTextIsSafe (data, sizeInBytes))
        return;
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;
    keepFirstOfRepeatedProperties (tree, true);

    // JUCE reads "nan" and "inf" as numbers, and a NaN parameter value would pass every range
    // clamp and reach the echo loop. A value that is not a finite number counts as missing, so
    // that parameter takes its default; one beyond the float range (read as a float, undefined)
    // is limited to it, and the parameter's range then limits it further. The values are checked
    // in the tree, where the parameters read them: JUCE's parameter state takes a value from any
    // child carrying a parameter's id, whatever its tag.
    constexpr auto floatMax = (double) std::numeric_limits<float>::max();
    for (auto child : tree)
    {
        if (! child.hasProperty ("value"))
            continue;
        // Written back as read here, so the parameter never reads the original text itself.
        const auto value = velmora::foreign::toDouble (child.getProperty ("value"));
        if (! std::isfinite (value))
            child.removeProperty ("value", nullptr);
        else
            child.setProperty ("value", juce::jlimit (-floatMax, floatMax, value), nullptr);
    }

    // Numbers from the file are limited before they are narrowed: converting a double beyond the
    // float or int range (or a long digit run read as int) is undefined.
    auto number = [&tree] (const char* name, double fallback, double lo, double hi)
    {
        const auto value = velmora::foreign::toDouble (tree.getProperty (name, fallback));
        return std::isfinite (value) ? juce::jlimit (lo, hi, value) : fallback;
    };

    // A missing attribute resets to the default rather than keeping the previous instance's look.
    uiTint = (float) number ("uiTint", 0.0, 0.0, 1.0);
    uiScale = (float) number ("uiScale", 0.0, -floatMax, floatMax);
    const auto negText = tree.getProperty ("uiNeg").toString().trim(); // as JUCE reads a truth value
    uiNeg = std::trunc (number ("uiNeg", 0.0, -2.0, 2.0)) != 0.0 || negText.equalsIgnoreCase ("true") || negText.equalsIgnoreCase ("yes");
    uiSkin = (int) std::trunc (number ("uiSkin", -1.0, (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max()));

    // A parameter the state does not name (one added after the state was saved) takes its
    // default: the parameter tree would otherwise leave it at this instance's present value.
    for (const auto& p : velmora::contract::parameters)
        if (! tree.getChildWithProperty ("id", juce::String (p.id)).isValid())
            tree.appendChild (juce::ValueTree ("PARAM", { { "id", juce::String (p.id) } }), nullptr);

    parameters.replaceState (tree);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraAudioProcessor();
}
