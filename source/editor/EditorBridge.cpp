#include "EditorBridge.h"

#include "FieldConversions.h"
#include "Presets.h"
#include "Product.h"
#include "update/UpdateCheck.h"

#include <charconv>
#include <cmath>

#ifndef VELMORA_VENDOR_HOST
#define VELMORA_VENDOR_HOST "velmora.example"
#endif

namespace velmora
{

namespace
{

// Names as the page writes them, in parameter (choice index) order.
const juce::StringArray& divisionNames()
{
    static const juce::StringArray names{ "1/16", "1/8T", "1/8", "1/4T", "1/8D", "1/4", "1/4D", "1/2" };
    return names;
}

const juce::StringArray& saturationNames()
{
    static const juce::StringArray names{ "Tape", "Tube", "Fuzz" };
    return names;
}

// Parameters the page sends as plain numbers in their own units.
const juce::StringArray& numberFields()
{
    static const juce::StringArray ids{ "time", "fb", "hp", "lp", "res", "drive", "wob", "mix", "width", "pan", "duck", "crazy" };
    return ids;
}

const juce::StringArray& switchFields()
{
    static const juce::StringArray ids{ "sat", "agc", "dryKill", "bypass", "sync" };
    return ids;
}

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    return juce::var (object.release());
}

// Appends a number as JSON: the shortest text that reads back as the same value; 0 for values
// JSON cannot carry (NaN, infinities).
template <typename Number>
void appendNumber (std::string& out, Number value)
{
    if (!std::isfinite (value))
    {
        out.push_back ('0');
        return;
    }

    char text[32];
    const auto end = std::to_chars (text, text + sizeof text, value).ptr;
    out.append (text, end);
}

// A scope point to 1e-4: the trace is at most a few hundred device pixels high, so no pixel
// moves, and a point takes at most seven characters instead of twenty.
void appendScopePoint (std::string& out, float sample)
{
    if (!std::isfinite (sample))
    {
        out.push_back ('0');
        return;
    }

    // Adding 0.0 turns a negative zero into a plain one.
    appendNumber (out, std::nearbyint ((double) sample * 1.0e4) / 1.0e4 + 0.0);
}

// Index of a raw choice value, truncated; -1 when it is not a usable index.
int truncatedIndex (float raw)
{
    return std::isfinite (raw) && raw > -1.0f && raw < 1.0e6f ? (int) raw : -1;
}
} // namespace

EditorBridge::EditorBridge (VelmoraAudioProcessor& p, Emitter e, JsonEmitter j)
    : launchUrl (&EditorBridge::openInSystemBrowser),
      recordDismissal ([] (const juce::String& version)
                       { UpdateCheck::recordDismissal (product::appFolder, version); }),
      processor (p),
      emitter (std::move (e)),
      jsonEmitter (std::move (j))
{
}

EditorBridge::~EditorBridge()
{
    endOpenGestures();
}

void EditorBridge::emit (const juce::Identifier& eventId, const juce::var& payload) const
{
    if (emitter)
        emitter (eventId, payload);
}

void EditorBridge::emitJson (const juce::Identifier& eventId, const std::string& json) const
{
    if (jsonEmitter)
        jsonEmitter (eventId, json);
    else
        emit (eventId, juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size())));
}

//==============================================================================
void EditorBridge::handleReady()
{
    pageReady = true;
    lastSentSnapshot.clear();
    sendPresetList();

    if (!pendingUpdate.isVoid())
        emit ("update", pendingUpdate);
}

void EditorBridge::handleParams (const juce::var& payload)
{
    auto* object = payload.getDynamicObject();
    if (object == nullptr)
        return;

    for (const auto& field : object->getProperties())
    {
        const auto name = field.name.toString();
        const auto& value = field.value;

        if (numberFields().contains (name))
        {
            if (const auto number = fields::toFloat (value))
                setParam (name, *number);
        }
        else if (switchFields().contains (name))
        {
            setParam (name, (bool) value ? 1.0f : 0.0f);
        }
        else if (name == "mode")
        {
            setParam (ParamIDs::pingpong, value.toString() == "pp" ? 1.0f : 0.0f);
        }
        else if (name == "satType")
        {
            const auto index = saturationNames().indexOf (value.toString(), true);
            setParam (ParamIDs::satType, (float) juce::jmax (0, index));
        }
        else if (name == "div")
        {
            // No division chosen (or a name we do not know) leaves the division as it is.
            const auto index = divisionNames().indexOf (value.toString());
            if (index >= 0)
                setParam (ParamIDs::div, (float) index);
        }
    }

    // The page already shows these values: the next tick must not send them back.
    lastSentSnapshot = snapshot();
}

void EditorBridge::handlePanic()
{
    processor.panicRequested.store (true);
}

void EditorBridge::handleTouch (const juce::var& payload)
{
    auto id = payload["key"].toString();
    if (id == "mode")
        id = ParamIDs::pingpong;

    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    if ((bool) payload["on"])
    {
        if (touchedParameters.contains (id))
            return;

        touchedParameters.add (id);
        parameter->beginChangeGesture();
        // The host sees the gesture start at the current value.
        parameter->setValueNotifyingHost (parameter->getValue());
    }
    else if (touchedParameters.contains (id))
    {
        touchedParameters.removeString (id);
        parameter->endChangeGesture();
    }
}

void EditorBridge::handleUi (const juce::var& payload)
{
    auto* object = payload.getDynamicObject();
    if (object == nullptr)
        return;

    if (object->hasProperty ("tint"))
        if (const auto tint = fields::toNumber (object->getProperty ("tint")))
            processor.uiTint.store ((float) juce::jlimit (0.0, 1.0, *tint));

    if (object->hasProperty ("neg"))
        processor.uiNeg.store ((bool) object->getProperty ("neg"));

    if (object->hasProperty ("skin"))
        processor.uiSkin.store (fields::toInt (object->getProperty ("skin")));
}

juce::String EditorBridge::saturationTypeName (float rawValue)
{
    return saturationNames()[truncatedIndex (rawValue)].toLowerCase();
}

juce::String EditorBridge::divisionName (float rawValue)
{
    return divisionNames()[truncatedIndex (rawValue)];
}

bool EditorBridge::isVendorAddress (const juce::String& url)
{
    const juce::String scheme ("https://");
    if (!url.startsWith (scheme))
        return false;

    // The whole authority must be the host, with at most a numeric port: user info
    // ("host:1@elsewhere") or a backslash would let a browser read a different host than the one
    // compared here.
    const auto rest = url.substring (scheme.length());
    const auto end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);

    auto host = authority;
    if (const auto colon = authority.indexOfChar (':'); colon >= 0)
    {
        const auto port = authority.substring (colon + 1);
        if (port.isEmpty() || !port.containsOnly ("0123456789"))
            return false;
        host = authority.substring (0, colon);
    }

    const juce::String vendorHost (VELMORA_VENDOR_HOST);
    return host == vendorHost || host == "www." + vendorHost;
}

void EditorBridge::openInSystemBrowser (const juce::URL& url)
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE opens documents on Linux through "sh -c", where a "$(...)" or a quote in the address
    // would be run as a command. xdg-open gets the address as a single argument instead, and a
    // short-lived thread reaps it.
    juce::Thread::launch ([address = url.toString (true)]
                          {
                              juce::ChildProcess opener;
                              if (opener.start (juce::StringArray { "xdg-open", address }, 0))
                                  opener.waitForProcessToFinish (60000); });
#else
    url.launchInDefaultBrowser();
#endif
}

void EditorBridge::handleOpenUrl (const juce::var& payload)
{
    const auto text = payload["url"].toString();
    if (!isVendorAddress (text))
        return;

    if (launchUrl)
        launchUrl (juce::URL (text));
}

void EditorBridge::handlePresetSave (const juce::var& payload)
{
    if (presets::savePreset (payload["name"].toString(), payload["data"]))
        sendPresetList();
}

void EditorBridge::handlePresetDelete (const juce::var& payload)
{
    presets::deletePreset (payload["name"].toString());
    sendPresetList();
}

void EditorBridge::handlePresetFileChosen (const juce::File& chosen)
{
    const auto imported = presets::importPresetFile (chosen);
    if (!imported)
        return;

    sendPresetList();
    emit ("presetLoaded", makeObject ({ { "name", imported->name }, { "data", imported->data } }));
}

void EditorBridge::handleUpdateDismiss (const juce::var& payload)
{
    if (recordDismissal)
        recordDismissal (payload["version"].toString());
}

//==============================================================================
void EditorBridge::sendPresetList()
{
    emit ("presetList", makeObject ({ { "items", presets::listPresets() } }));
}

void EditorBridge::showUpdate (const juce::String& version, const juce::String& url, const juce::String& notes)
{
    pendingUpdate = makeObject ({ { "name", product::name }, { "version", version }, { "url", url }, { "notes", notes } });

    // A notice that arrives while the page is loading goes out with the answer to `ready`.
    if (pageReady)
        emit ("update", pendingUpdate);
}

std::vector<float> EditorBridge::snapshot() const
{
    const auto& parameters = processor.getParameters();

    std::vector<float> values;
    values.reserve ((size_t) parameters.size() + 1);
    for (auto* parameter : parameters)
        values.push_back (parameter->getValue());
    values.push_back (processor.engine.hostBpm.load());
    return values;
}

void EditorBridge::setParam (const juce::String& parameterId, float value)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return;

    const auto normalised = parameter->convertTo0to1 (value);
    if (std::abs (parameter->getValue() - normalised) <= 1.0e-6f)
        return;

    if (touchedParameters.contains (parameterId))
    {
        parameter->setValueNotifyingHost (normalised);
        return;
    }

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void EditorBridge::endOpenGestures()
{
    for (const auto& id : touchedParameters)
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->endChangeGesture();

    touchedParameters.clear();
}

//==============================================================================
bool EditorBridge::MeterReadings::operator== (const MeterReadings& o) const
{
    return l == o.l && r == o.r && gr == o.gr && bpm == o.bpm && playing == o.playing && time == o.time && wl == o.wl && wr == o.wr;
}

EditorBridge::MeterReadings EditorBridge::readMeters() const
{
    const auto& engine = processor.engine;
    constexpr int ringSize = DelayEngine::scopeSize;
    constexpr int points = (int) std::tuple_size_v<decltype (MeterReadings::wl)>;
    constexpr int stride = ringSize / points;

    MeterReadings m;
    m.l = engine.outPeakL.load();
    m.r = engine.outPeakR.load();
    m.gr = engine.limiterGainReductionDb.load();
    m.playing = engine.hostPlaying.load();
    m.time = engine.hostTimeSeconds.load();
    m.bpm = engine.hostBpm.load();

    // The slot written next is the oldest sample in the ring.
    const auto origin = ((engine.scopeWritePos.load (std::memory_order_relaxed) % ringSize) + ringSize) % ringSize;

    for (int i = 0; i < points; ++i)
    {
        const auto slot = (origin + stride * i) % ringSize;
        m.wl[(size_t) i] = engine.scopeL[slot].load (std::memory_order_relaxed);
        m.wr[(size_t) i] = engine.scopeR[slot].load (std::memory_order_relaxed);
    }

    return m;
}

const std::string& EditorBridge::metersJson()
{
    const auto m = readMeters();

    // While nothing moves (silence, transport stopped) the same text goes out again.
    if (!lastMetersJson.empty() && m == lastMeters)
        return lastMetersJson;

    auto& out = lastMetersJson;
    out.clear();
    out.reserve (256 + 2 * 8 * m.wl.size());

    out += "{\"l\":";
    appendNumber (out, m.l);
    out += ",\"r\":";
    appendNumber (out, m.r);
    out += ",\"gr\":";
    appendNumber (out, m.gr);
    out += m.playing ? ",\"playing\":true,\"time\":" : ",\"playing\":false,\"time\":";
    appendNumber (out, m.time);
    out += ",\"bpm\":";
    appendNumber (out, m.bpm);

    for (const auto* samples : { &m.wl, &m.wr })
    {
        out += samples == &m.wl ? ",\"wl\":[" : "],\"wr\":[";
        for (size_t i = 0; i < samples->size(); ++i)
        {
            if (i > 0)
                out.push_back (',');
            appendScopePoint (out, (*samples)[i]);
        }
    }

    out += "]}";
    lastMeters = m;
    return out;
}

juce::var EditorBridge::buildState() const
{
    auto raw = [this] (const char* id) -> float
    {
        auto* value = processor.parameters.getRawParameterValue (id);
        return value != nullptr ? value->load() : 0.0f;
    };
    auto isOn = [&] (const char* id)
    { return raw (id) > 0.5f; };

    auto state = std::make_unique<juce::DynamicObject>();

    for (const auto& id : numberFields())
        state->setProperty (id, (double) raw (id.toRawUTF8()));

    state->setProperty ("mode", isOn (ParamIDs::pingpong) ? "pp" : "normal");
    state->setProperty ("sat", isOn (ParamIDs::sat));
    state->setProperty ("satType", saturationTypeName (raw (ParamIDs::satType)));
    state->setProperty ("agc", isOn (ParamIDs::agc));
    state->setProperty ("dryKill", isOn (ParamIDs::dryKill));
    state->setProperty ("bypass", isOn (ParamIDs::bypass));
    state->setProperty ("sync", isOn (ParamIDs::sync));
    state->setProperty ("div", divisionName (raw (ParamIDs::div)));
    state->setProperty ("bpm", (double) processor.engine.hostBpm.load());
    state->setProperty ("version", product::version);
    state->setProperty ("tint", (double) processor.uiTint.load());
    state->setProperty ("neg", processor.uiNeg.load());
    state->setProperty ("skin", processor.uiSkin.load());

    return juce::var (state.release());
}

void EditorBridge::tick()
{
    if (!pageReady)
        return;

    emitJson ("meters", metersJson());

    auto current = snapshot();
    if (current == lastSentSnapshot)
        return;

    emit ("state", buildState());
    lastSentSnapshot = std::move (current);
}

} // namespace velmora
