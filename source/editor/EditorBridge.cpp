/*
 * Carries messages between the web page and the audio processor. Payloads from the page arrive in
 * the handle functions, which look their fields up in the contract's parameter table, convert them
 * and pass them on to the parameters, the processor's flags or the preset store. In the other
 * direction tick() polls the processor and emits meters and state only where they differ from what
 * was last sent. Nothing leaves tick() before handleReady(), which also forgets what was sent, so
 * that a reloaded page is filled again.
 */
#include "EditorBridge.h"

#include "FieldConversions.h"
#include "Presets.h"
#include "Product.h"
#include "update/UpdateCheck.h"

#include <charconv>
#include <cmath>

namespace velmora
{

namespace
{

using velmora::contract::PageKind;
using velmora::contract::ParameterInfo;
namespace toPage = velmora::contract::messages::toPage;
namespace toNative = velmora::contract::messages::toNative;

// The parameter the page carries in this field, or nullptr.
const ParameterInfo* parameterForField (const juce::String& field)
{
    for (const auto& p : contract::parameters)
        if (field == p.pageField)
            return &p;
    return nullptr;
}

// A choice's name for a raw value, truncated, in the letter case the page uses; empty when the
// value is not one of the choices.
juce::String choiceName (const ParameterInfo& p, float raw)
{
    // The range test comes before the cast because converting NaN or a huge float to int is
    // undefined. The cast drops the fraction: with 3 choices, 2.9 gives 2 and -0.4 gives 0, while
    // 3.0 and -1.0 give -1 and so an empty name.
    const auto index = std::isfinite (raw) && raw > -1.0f && raw < (float) p.numChoices ? (int) raw : -1;
    if (index < 0)
        return {};
    const juce::String name (p.choices[index]);
    return p.nameCase == contract::NameCase::lower ? name.toLowerCase() : name;
}

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    // From here the var holds the object by reference count; the unique_ptr only covers the
    // filling above.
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

    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room and its error code is not read. It ignores the locale, so the decimal sign is a point,
    // as JSON requires.
    char text[32];
    const auto end = std::to_chars (text, text + sizeof text, value).ptr;
    out.append (text, end);
}

// A scope point to 1e-4: the trace is at most a few hundred device pixels high, so no pixel
// moves, and a point takes at most seven characters instead of twenty.
void appendScopePoint (std::string& out, float sample)
{
    // For example 0.123456 is scaled to 1234.56, rounded to 1235 and written as 0.1235.
    if (!std::isfinite (sample))
    {
        out.push_back ('0');
        return;
    }

    // Adding 0.0 turns a negative zero into a plain one.
    appendNumber (out, std::nearbyint ((double) sample * 1.0e4) / 1.0e4 + 0.0);
}

} // namespace

// The processor is held by reference and must outlive the bridge, because the destructor still
// ends gestures on its parameters.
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
    // Calling an empty std::function would throw, so without an emitter the payload is dropped.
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
    // snapshot() is never empty, as it always ends with the tempo, so a tick that finds this
    // record still empty sends the whole state.
    lastSentSnapshot.clear();
    // The first build of the meters text raises metersVersion to 1, so 0 never matches it and the
    // next tick sends the meters even if their text has not changed.
    sentMetersVersion = 0;
    sendPresetList();

    // The notice is kept after sending, so each later `ready` gets it again.
    if (!pendingUpdate.isVoid())
        emit (toPage::update::event, pendingUpdate);
}

void EditorBridge::handleParams (const juce::var& payload)
{
    auto* object = payload.getDynamicObject();
    if (object == nullptr)
        return;

    // Only the fields present are applied; a partial payload leaves the other parameters alone.
    for (const auto& field : object->getProperties())
    {
        const auto* p = parameterForField (field.name.toString());
        if (p == nullptr)
            continue;

        const auto& value = field.value;
        switch (p->pageKind)
        {
            case PageKind::number:
                if (const auto number = fields::toFloat (value))
                    setParam (p->id, *number);
                break;
            case PageKind::truth:
                setParam (p->id, (bool) value ? 1.0f : 0.0f);
                break;
            case PageKind::word:
                // Any text other than the "on" word counts as off, unknown words included.
                setParam (p->id, value.toString() == p->pageOn ? 1.0f : 0.0f);
                break;
            case PageKind::name:
                // A name we do not know either selects the first choice or, where the page sends
                // an empty text for "none chosen", leaves the choice as it is.
                if (const auto index = choiceIndex (*p, value.toString()); index >= 0)
                    setParam (p->id, (float) index);
                else if (p->unknownName == contract::UnknownName::first)
                    setParam (p->id, 0.0f);
                break;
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
    // The page names a gesture by the parameter's bridge field ("mode" for ping-pong).
    juce::String id = payload[toNative::touch::key].toString();
    // Text that is no page field stays as it is and is tried as a parameter id below.
    if (const auto* p = parameterForField (id))
        id = p->id;

    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    if ((bool) payload[toNative::touch::on])
    {
        // Host gestures must come in pairs. On, on, off gives one begin and one end, and an off
        // without an on does nothing.
        if (touchedParameters.contains (id))
            return;

        // While the id is in this list, setParam() sends bare value changes instead of opening a
        // gesture of its own.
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

    // Each field is optional. These values are not parameters: storing them opens no host gesture,
    // and since snapshot() leaves them out, a change here does not by itself make tick() send the
    // state.
    if (object->hasProperty (toNative::ui::tint))
        if (const auto tint = fields::toNumber (object->getProperty (toNative::ui::tint)))
            processor.uiTint.store ((float) juce::jlimit (0.0, 1.0, *tint));

    if (object->hasProperty (toNative::ui::neg))
        processor.uiNeg.store ((bool) object->getProperty (toNative::ui::neg));

    if (object->hasProperty (toNative::ui::skin))
        processor.uiSkin.store (fields::toInt (object->getProperty (toNative::ui::skin)));
}

int EditorBridge::choiceIndex (const ParameterInfo& p, const juce::String& text)
{
    // Mirrors choiceName(): names that go out in lower case must be found again whatever the case
    // in the table.
    const bool ignoreCase = p.nameCase == contract::NameCase::lower;
    for (int i = 0; i < p.numChoices; ++i)
        if (ignoreCase ? text.equalsIgnoreCase (p.choices[i]) : text == p.choices[i])
            return i;
    return -1;
}

juce::String EditorBridge::choiceText (const ParameterInfo& p, float rawValue)
{
    return choiceName (p, rawValue);
}

juce::var EditorBridge::parameterFields (const std::function<float (const ParameterInfo&)>& rawValue)
{
    auto fields = std::make_unique<juce::DynamicObject>();
    // The caller supplies raw values in the parameter's own units, not normalised ones; the order
    // of this list is the order of the fields in the object.
    for (const auto param : contract::pageOrder)
    {
        const auto& p = contract::info (param);
        const auto raw = rawValue (p);
        const juce::Identifier field (p.pageField);

        switch (p.pageKind)
        {
            case PageKind::number: fields->setProperty (field, (double) raw); break;
            // Exactly 0.5 counts as off. handleParams() writes only 0 or 1, well clear of the
            // threshold.
            case PageKind::truth: fields->setProperty (field, raw > 0.5f); break;
            case PageKind::word: fields->setProperty (field, raw > 0.5f ? p.pageOn : p.pageOff); break;
            case PageKind::name: fields->setProperty (field, choiceName (p, raw)); break;
        }
    }
    return juce::var (fields.release());
}

juce::String EditorBridge::saturationTypeName (float rawValue)
{
    return choiceName (contract::info (contract::Param::satType), rawValue);
}

juce::String EditorBridge::divisionName (float rawValue)
{
    return choiceName (contract::info (contract::Param::div), rawValue);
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
    // For "host:8080/a?b" the authority is "host:8080", the port "8080" and the host "host". With
    // no path, query or fragment, end is -1 and the whole rest is the authority.
    const auto end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);

    auto host = authority;
    if (const auto colon = authority.indexOfChar (':'); colon >= 0)
    {
        const auto port = authority.substring (colon + 1);
        // The split is at the first colon, so a second colon or an "@" after it lands in the port
        // and fails the digit test. Empty text would pass containsOnly(), hence the separate
        // check.
        if (port.isEmpty() || !port.containsOnly ("0123456789"))
            return false;
        host = authority.substring (0, colon);
    }

    const juce::String vendorHost (product::vendorHost);
    // Equality, not a prefix or suffix test: a longer name that merely contains the host, or
    // another subdomain, is refused.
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
                              // The wait of up to 60 seconds blocks only this thread. The lambda
                              // owns a copy of the address, so it does not depend on the caller's
                              // URL.
                              juce::ChildProcess opener;
                              if (opener.start (juce::StringArray { "xdg-open", address }, 0))
                                  opener.waitForProcessToFinish (60000); });
#else
    url.launchInDefaultBrowser();
#endif
}

void EditorBridge::handleOpenUrl (const juce::var& payload)
{
    const auto text = payload[toNative::openUrl::url].toString();
    // A payload without the field reads as empty text and stops here. openInSystemBrowser() makes
    // no such check itself, so other callers have to do it first.
    if (!isVendorAddress (text))
        return;

    if (launchUrl)
        launchUrl (juce::URL (text));
}

void EditorBridge::handlePresetSave (const juce::var& payload)
{
    if (presets::savePreset (payload[toNative::presetSave::name].toString(), payload[toNative::presetSave::data]))
        sendPresetList();
}

void EditorBridge::handlePresetDelete (const juce::var& payload)
{
    presets::deletePreset (payload[toNative::presetDelete::name].toString());
    // Sent whether or not anything was deleted, so the page shows what the store now holds.
    sendPresetList();
}

void EditorBridge::handlePresetFileChosen (const juce::File& chosen)
{
    const auto imported = presets::importPresetFile (chosen);
    if (!imported)
        return;

    // The list goes first, so the page has the list read after the import before it is told which
    // preset was loaded.
    sendPresetList();
    emit (toPage::presetLoaded::event, makeObject ({ { toPage::presetLoaded::name, imported->name }, { toPage::presetLoaded::data, imported->data } }));
}

void EditorBridge::handleUpdateDismiss (const juce::var& payload)
{
    if (recordDismissal)
        recordDismissal (payload[toNative::updateDismiss::version].toString());
}

//==============================================================================
void EditorBridge::sendPresetList()
{
    emit (toPage::presetList::event, makeObject ({ { toPage::presetList::items, presets::listPresets() } }));
}

void EditorBridge::showUpdate (const juce::String& version, const juce::String& url, const juce::String& notes)
{
    pendingUpdate = makeObject ({ { toPage::update::name, product::name }, { toPage::update::version, version }, { toPage::update::url, url }, { toPage::update::notes, notes } });

    // A notice that arrives while the page is loading goes out with the answer to `ready`.
    if (pageReady)
        emit (toPage::update::event, pendingUpdate);
}

std::vector<float> EditorBridge::snapshot() const
{
    const auto& parameters = processor.getParameters();

    std::vector<float> values;
    // One extra place for the tempo. It is part of the snapshot because the state carries it, so a
    // tempo change alone is enough to send the state.
    values.reserve ((size_t) parameters.size() + 1);
    for (auto* parameter : parameters)
        values.push_back (parameter->getValue());
    values.push_back (processor.engine.readings().hostBpm.load());
    return values;
}

void EditorBridge::setParam (const juce::String& parameterId, float value)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return;

    // getValue() is normalised, so the new value has to be too before they are compared: on a
    // linear range of 0 to 200, 50 becomes 0.25.
    const auto normalised = parameter->convertTo0to1 (value);
    // A value the page merely echoes may come back with a small rounding difference; without the
    // tolerance it would reach the host as an edit.
    if (std::abs (parameter->getValue() - normalised) <= 1.0e-6f)
        return;

    // The gesture opened by handleTouch() is still running and its "off" will end it; a second
    // begin here would nest.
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

    // Emptying the list makes a second call harmless, such as the destructor's after an explicit
    // one.
    touchedParameters.clear();
}

//==============================================================================
bool EditorBridge::MeterReadings::operator== (const MeterReadings& o) const
{
    // A NaN reading is unequal to itself, so the text is rebuilt at every tick; the comparison of
    // texts in metersJson() still keeps an identical one from being sent.
    return l == o.l && r == o.r && gr == o.gr && bpm == o.bpm && playing == o.playing && time == o.time && wl == o.wl && wr == o.wr;
}

EditorBridge::MeterReadings EditorBridge::readMeters() const
{
    const auto& readings = processor.engine.readings();
    constexpr int ringSize = dsp::DelayEngine::scopeSize;
    constexpr int points = (int) std::tuple_size_v<decltype (MeterReadings::wl)>;
    constexpr int stride = ringSize / points;

    MeterReadings m;
    // Each atomic is read by itself, so the readings need not all stem from the same instant.
    m.l = readings.outPeakL.load();
    m.r = readings.outPeakR.load();
    m.gr = readings.limiterGainReductionDb.load();
    m.playing = readings.hostPlaying.load();
    m.time = readings.hostTimeSeconds.load();
    m.bpm = readings.hostBpm.load();

    // The slot written next is the oldest sample in the ring.
    const auto origin = ((readings.scopeWritePos.load (std::memory_order_relaxed) % ringSize) + ringSize) % ringSize;

    for (int i = 0; i < points; ++i)
    {
        // With a ring of 1024 and 256 points, say, the stride is 4. A write position of 1030 gives
        // origin 6, so the slots run 6, 10, 14 and wrap round to 2 at the last point, oldest
        // sample first.
        const auto slot = (origin + stride * i) % ringSize;
        m.wl[(size_t) i] = readings.scopeL[slot].load (std::memory_order_relaxed);
        m.wr[(size_t) i] = readings.scopeR[slot].load (std::memory_order_relaxed);
    }

    return m;
}

const std::string& EditorBridge::metersJson()
{
    const auto m = readMeters();

    // While nothing moves (silence, transport stopped) the text stays as it is.
    if (!lastMetersJson.empty() && m == lastMeters)
        return lastMetersJson;

    auto& out = metersScratch;
    out.clear();
    // Room for the single values plus, for both traces, up to seven characters and a comma per
    // point.
    out.reserve (256 + 2 * 8 * m.wl.size());

    using M = toPage::meters;
    // The first key opens the object and later ones start with a comma. Names are written without
    // escaping, so they must not contain quotes or backslashes.
    auto key = [&out] (const char* name, bool first = false)
    {
        out += first ? "{\"" : ",\"";
        out += name;
        out += "\":";
    };
    key (M::l, true);
    appendNumber (out, m.l);
    key (M::r);
    appendNumber (out, m.r);
    key (M::gr);
    appendNumber (out, m.gr);
    key (M::playing);
    out += m.playing ? "true" : "false";
    key (M::time);
    appendNumber (out, m.time);
    key (M::bpm);
    appendNumber (out, m.bpm);

    for (const auto* samples : { &m.wl, &m.wr })
    {
        // The second trace closes the first one's array; its own is closed after the loop,
        // together with the object.
        if (samples == &m.wr)
            out += "]";
        key (samples == &m.wl ? M::wl : M::wr);
        out += "[";
        for (size_t i = 0; i < samples->size(); ++i)
        {
            if (i > 0)
                out.push_back (',');
            appendScopePoint (out, (*samples)[i]);
        }
    }

    out += "]}";
    // Stored even when the text comes out the same, so that the next call with equal readings can
    // return early.
    lastMeters = m;

    if (out != lastMetersJson)
    {
        // The old text's buffer becomes the next scratch. `out` refers to metersScratch and so
        // names the old text after the swap; use lastMetersJson from here on.
        std::swap (lastMetersJson, metersScratch);
        ++metersVersion;
    }

    return lastMetersJson;
}

juce::var EditorBridge::buildState() const
{
    const auto fields = parameterFields ([this] (const ParameterInfo& p)
                                         {
                                             auto* value = processor.parameters.getRawParameterValue (p.id);
                                             return value != nullptr ? value->load() : 0.0f; });
    // The var shares its object, so properties added through this pointer appear in the `fields`
    // returned below.
    auto* state = fields.getDynamicObject();

    state->setProperty (toPage::state::bpm, (double) processor.engine.readings().hostBpm.load());
    state->setProperty (toPage::state::version, product::version);
    state->setProperty (toPage::state::tint, (double) processor.uiTint.load());
    state->setProperty (toPage::state::neg, processor.uiNeg.load());
    state->setProperty (toPage::state::skin, processor.uiSkin.load());

    return fields;
}

void EditorBridge::tick()
{
    if (!pageReady)
        return;

    // Called for its effect on lastMetersJson and metersVersion; the returned reference is not
    // needed.
    metersJson();
    if (metersVersion != sentMetersVersion)
    {
        emitJson (toPage::meters::event, lastMetersJson);
        sentMetersVersion = metersVersion;
    }

    // Taken before buildState() reads the values: a change in between is missing from this record,
    // so the next tick sends the state once more instead of losing it.
    auto current = snapshot();
    if (current == lastSentSnapshot)
        return;

    emit (toPage::state::event, buildState());
    lastSentSnapshot = std::move (current);
}

} // namespace velmora
