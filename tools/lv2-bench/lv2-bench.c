/* velmora-lv2-bench: an offline LV2 host that times a plug-in's processing.
 *
 *   velmora-lv2-bench [-b FRAMES] [-c SYMBOL VALUE]... -i IN.wav [-o OUT.wav] PLUGIN-URI
 *
 * The whole input is read into memory first, so the timed loop holds nothing but the plug-in's
 * run() calls in blocks of FRAMES (default 256) and the block copies a real host makes. The loop
 * is the function process_all, named so that callgrind can dump exactly it
 * (--dump-before=process_all --dump-after=process_all).
 *
 * -c sets a control input port by its symbol. A symbol that is no control port is sent once,
 * before the first block, as a patch:Set message on the plug-in's atom input, of the property
 * <PLUGIN-URI>:SYMBOL (or SYMBOL itself when it holds a ':'): that is how plug-ins that keep their
 * parameters out of control ports take them.
 *
 * Host features offered: urid map and unmap, options (sample rate, block lengths, sequence
 * size), bounded and fixed block length (and power-of-two when FRAMES is one), log, and a worker
 * that runs each job at once, delivering its responses after the run() that asked for them.
 *
 * Prints one line of key=value pairs: frames, channels in and out, block, cpu_s (this thread's
 * CPU time in the loop), wall_s, ns_per_frame (CPU), rtf (CPU time over the audio's duration),
 * out_peak_db and nonfinite (output samples that are NaN or infinite).
 */

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sndfile.h>

#include <math.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum
{
    atomCapacity = 1 << 16,
    maxSettings = 64,
    maxResponses = 64,
    maxResponseSize = 4096
};

static void fail (const char* what, const char* detail)
{
    fprintf (stderr, "velmora-lv2-bench: %s%s%s\n", what, detail != NULL ? ": " : "", detail != NULL ? detail : "");
    exit (1);
}

static void* allocate (size_t bytes)
{
    void* p = calloc (1, bytes > 0 ? bytes : 1);
    if (p == NULL)
        fail ("out of memory", NULL);
    return p;
}

/* ---- urid: a plain list, looked up linearly (a few dozen URIs, all mapped before the loop) ---- */

static char** uris;
static uint32_t uriCount;

static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    (void) handle;
    for (uint32_t i = 0; i < uriCount; ++i)
        if (strcmp (uris[i], uri) == 0)
            return i + 1;
    char** grown = realloc (uris, (uriCount + 1) * sizeof *uris);
    if (grown == NULL)
        fail ("out of memory", NULL);
    uris = grown;
    uris[uriCount] = strdup (uri);
    return ++uriCount;
}

static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    (void) handle;
    return urid >= 1 && urid <= uriCount ? uris[urid - 1] : NULL;
}

/* ---- log: everything to stderr ---- */

static int logVPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args)
{
    (void) handle;
    (void) type;
    return vfprintf (stderr, format, args);
}

static int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const int written = logVPrintf (handle, type, format, args);
    va_end (args);
    return written;
}

/* ---- worker: each job runs at once; its responses wait for the end of the run() ---- */

typedef struct
{
    uint32_t size;
    unsigned char data[maxResponseSize];
} Response;

typedef struct
{
    const LV2_Worker_Interface* interface;
    LV2_Handle handle;
    Response responses[maxResponses];
    int responseCount;
} Worker;

static LV2_Worker_Status respond (LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    Worker* worker = handle;
    if (worker->responseCount == maxResponses || size > maxResponseSize)
        return LV2_WORKER_ERR_NO_SPACE;
    Response* r = &worker->responses[worker->responseCount++];
    r->size = size;
    memcpy (r->data, data, size);
    return LV2_WORKER_SUCCESS;
}

static LV2_Worker_Status scheduleWork (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    Worker* worker = handle;
    if (worker->interface == NULL || worker->interface->work == NULL)
        return LV2_WORKER_ERR_UNKNOWN;
    return worker->interface->work (worker->handle, respond, worker, size, data);
}

static void deliverResponses (Worker* worker)
{
    if (worker->interface == NULL)
        return;
    for (int i = 0; i < worker->responseCount; ++i)
        if (worker->interface->work_response != NULL)
            worker->interface->work_response (worker->handle, worker->responses[i].size, worker->responses[i].data);
    worker->responseCount = 0;
    if (worker->interface->end_run != NULL)
        worker->interface->end_run (worker->handle);
}

/* ---- the plug-in's ports ---- */

typedef enum
{
    audioIn,
    audioOut,
    controlIn,
    controlOut,
    atomIn,
    atomOut,
    other
} PortKind;

typedef struct
{
    PortKind kind;
    float value;      /* control ports */
    float* audio;     /* audio ports: one block */
    LV2_Atom* atom;   /* atom ports: atomCapacity bytes */
    float* scratch;   /* ports of other kinds (CV): one block of silence */
    int channel;      /* audio ports: which channel of the file or the output */
} Port;

typedef struct
{
    const char* symbol;
    float value;
    bool used;
} Setting;

typedef struct
{
    LilvInstance* instance;
    Worker* worker;
    Port* ports;
    uint32_t portCount;
    float** input;  /* the whole file, one array per channel of the file */
    int fileChannels;
    float** output; /* the whole output, one array per audio output */
    int outputs;
    size_t frames;
    uint32_t block;
} Run;

static void resetAtomPorts (Run* run)
{
    for (uint32_t p = 0; p < run->portCount; ++p)
    {
        LV2_Atom* atom = run->ports[p].atom;
        if (atom == NULL)
            continue;
        if (run->ports[p].kind == atomIn)
        {
            /* An empty sequence (the type was set once). */
            atom->size = sizeof (LV2_Atom_Sequence_Body);
        }
        else
        {
            /* Room for the plug-in to write into. */
            atom->size = atomCapacity - sizeof (LV2_Atom);
            atom->type = 0;
        }
    }
}

/* The timed loop. Not static and not inlined: callgrind dumps around this very function. */
__attribute__ ((noinline)) void process_all (Run* run)
{
    for (size_t start = 0; start < run->frames; start += run->block)
    {
        const uint32_t n = (uint32_t) (run->frames - start < run->block ? run->frames - start : run->block);
        for (uint32_t p = 0; p < run->portCount; ++p)
            if (run->ports[p].kind == audioIn)
                memcpy (run->ports[p].audio, run->input[run->ports[p].channel] + start, n * sizeof (float));
        lilv_instance_run (run->instance, n);
        deliverResponses (run->worker);
        for (uint32_t p = 0; p < run->portCount; ++p)
            if (run->ports[p].kind == audioOut)
                memcpy (run->output[run->ports[p].channel] + start, run->ports[p].audio, n * sizeof (float));
        resetAtomPorts (run);
    }
}

static double seconds (clockid_t clock)
{
    struct timespec t;
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

static void usage (void)
{
    fprintf (stderr, "usage: velmora-lv2-bench [-b FRAMES] [-c SYMBOL VALUE]... -i IN.wav [-o OUT.wav] PLUGIN-URI\n");
    exit (2);
}

int main (int argc, char** argv)
{
    uint32_t block = 256;
    const char* inPath = NULL;
    const char* outPath = NULL;
    const char* pluginUri = NULL;
    Setting settings[maxSettings];
    int settingCount = 0;

    for (int i = 1; i < argc; ++i)
    {
        if (strcmp (argv[i], "-b") == 0 && i + 1 < argc)
        {
            const long b = strtol (argv[++i], NULL, 10);
            if (b < 1 || b > 65536)
                fail ("the block length must lie in 1 to 65536 frames", argv[i]);
            block = (uint32_t) b;
        }
        else if (strcmp (argv[i], "-c") == 0 && i + 2 < argc)
        {
            if (settingCount == maxSettings)
                fail ("too many -c settings", NULL);
            char* end = NULL;
            settings[settingCount].symbol = argv[i + 1];
            settings[settingCount].value = strtof (argv[i + 2], &end);
            if (end == argv[i + 2] || *end != '\0')
                fail ("not a number", argv[i + 2]);
            settings[settingCount++].used = false;
            i += 2;
        }
        else if (strcmp (argv[i], "-i") == 0 && i + 1 < argc)
            inPath = argv[++i];
        else if (strcmp (argv[i], "-o") == 0 && i + 1 < argc)
            outPath = argv[++i];
        else if (argv[i][0] != '-' && pluginUri == NULL)
            pluginUri = argv[i];
        else
            usage();
    }
    if (inPath == NULL || pluginUri == NULL)
        usage();

    /* The input, whole. */
    SF_INFO inInfo = { 0 };
    SNDFILE* in = sf_open (inPath, SFM_READ, &inInfo);
    if (in == NULL)
        fail ("cannot read the input", sf_strerror (NULL));
    const size_t frames = (size_t) inInfo.frames;
    const int fileChannels = inInfo.channels;
    float* interleaved = allocate (frames * (size_t) fileChannels * sizeof (float));
    if ((size_t) sf_readf_float (in, interleaved, (sf_count_t) frames) != frames)
        fail ("short read", inPath);
    sf_close (in);
    float** input = allocate ((size_t) fileChannels * sizeof *input);
    for (int c = 0; c < fileChannels; ++c)
    {
        input[c] = allocate (frames * sizeof (float));
        for (size_t f = 0; f < frames; ++f)
            input[c][f] = interleaved[f * (size_t) fileChannels + (size_t) c];
    }
    free (interleaved);
    const double rate = (double) inInfo.samplerate;

    /* The plug-in. */
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == NULL)
        fail ("no such plug-in on LV2_PATH", pluginUri);

    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* cvClass = lilv_new_uri (world, LV2_CORE__CVPort);
    LilvNode* optionalProperty = lilv_new_uri (world, LV2_CORE__connectionOptional);

    /* Host features. */
    LV2_URID_Map map = { NULL, mapUri };
    LV2_URID_Unmap unmap = { NULL, unmapUri };
    LV2_Log_Log log = { NULL, logPrintf, logVPrintf };
    Worker* worker = allocate (sizeof *worker);
    LV2_Worker_Schedule schedule = { worker, scheduleWork };
    const int32_t minBlock = 1, maxBlock = (int32_t) block, nominalBlock = (int32_t) block, sequenceSize = atomCapacity;
    const float sampleRate = (float) rate;
    const LV2_URID atomInt = mapUri (NULL, LV2_ATOM__Int), atomFloat = mapUri (NULL, LV2_ATOM__Float);
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_PARAMETERS__sampleRate), sizeof sampleRate, atomFloat, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__minBlockLength), sizeof minBlock, atomInt, &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock, atomInt, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__nominalBlockLength), sizeof nominalBlock, atomInt, &nominalBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__sequenceSize), sizeof sequenceSize, atomInt, &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    const LV2_Feature mapFeature = { LV2_URID__map, &map };
    const LV2_Feature unmapFeature = { LV2_URID__unmap, &unmap };
    const LV2_Feature logFeature = { LV2_LOG__log, &log };
    const LV2_Feature scheduleFeature = { LV2_WORKER__schedule, &schedule };
    const LV2_Feature optionsFeature = { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature fixedFeature = { LV2_BUF_SIZE__fixedBlockLength, NULL };
    const LV2_Feature powerOf2Feature = { LV2_BUF_SIZE__powerOf2BlockLength, NULL };
    /* Fixed block length holds only when the file is a whole number of blocks. */
    const bool fixed = frames % block == 0;
    const bool powerOf2 = fixed && (block & (block - 1)) == 0;
    const LV2_Feature* features[10];
    int featureCount = 0;
    features[featureCount++] = &mapFeature;
    features[featureCount++] = &unmapFeature;
    features[featureCount++] = &logFeature;
    features[featureCount++] = &scheduleFeature;
    features[featureCount++] = &optionsFeature;
    features[featureCount++] = &boundedFeature;
    if (fixed)
        features[featureCount++] = &fixedFeature;
    if (powerOf2)
        features[featureCount++] = &powerOf2Feature;
    features[featureCount] = NULL;

    LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == NULL)
        fail ("the plug-in did not instantiate", pluginUri);
    worker->handle = lilv_instance_get_handle (instance);
    worker->interface = lilv_instance_get_extension_data (instance, LV2_WORKER__interface);

    /* Ports. */
    const uint32_t portCount = lilv_plugin_get_num_ports (plugin);
    Port* ports = allocate (portCount * sizeof *ports);
    float* defaults = allocate (portCount * sizeof *defaults);
    lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);
    int audioInputs = 0, audioOutputs = 0;
    LV2_Atom* messages = NULL;
    for (uint32_t p = 0; p < portCount; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        Port* our = &ports[p];
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            our->kind = isInput ? audioIn : audioOut;
            our->channel = isInput ? audioInputs++ : audioOutputs++;
            our->audio = allocate (block * sizeof (float));
            lilv_instance_connect_port (instance, p, our->audio);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            our->kind = isInput ? controlIn : controlOut;
            our->value = isnan (defaults[p]) ? 0.0f : defaults[p];
            if (isInput)
            {
                const char* symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
                for (int s = 0; s < settingCount; ++s)
                    if (strcmp (settings[s].symbol, symbol) == 0)
                    {
                        our->value = settings[s].value;
                        settings[s].used = true;
                    }
            }
            lilv_instance_connect_port (instance, p, &our->value);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            our->kind = isInput ? atomIn : atomOut;
            our->atom = allocate (atomCapacity);
            if (isInput)
            {
                our->atom->type = mapUri (NULL, LV2_ATOM__Sequence);
                if (messages == NULL)
                    messages = our->atom;
            }
            lilv_instance_connect_port (instance, p, our->atom);
        }
        else
        {
            /* CV inputs get silence; anything else unknown must be optional to be left idle. */
            if (!lilv_port_is_a (plugin, port, cvClass) && !lilv_port_has_property (plugin, port, optionalProperty))
                fail ("a port of a kind this host does not know", lilv_node_as_string (lilv_port_get_symbol (plugin, port)));
            our->kind = other;
            our->scratch = allocate (block * sizeof (float));
            lilv_instance_connect_port (instance, p, our->scratch);
        }
    }
    if (audioInputs > 0 && fileChannels < 1)
        fail ("the input has no channels", inPath);

    Run run = { instance, worker, ports, portCount, input, fileChannels, NULL, audioOutputs, frames, block };
    /* Audio inputs beyond the file's channels take its last one (a mono file into a stereo plug-in). */
    for (uint32_t p = 0; p < portCount; ++p)
        if (ports[p].kind == audioIn && ports[p].channel >= fileChannels)
            ports[p].channel = fileChannels - 1;
    run.output = allocate ((size_t) (audioOutputs > 0 ? audioOutputs : 1) * sizeof *run.output);
    for (int c = 0; c < audioOutputs; ++c)
        run.output[c] = allocate (frames * sizeof (float));
    resetAtomPorts (&run);

    /* The settings that are not control ports: patch:Set messages in the first block. */
    int messageCount = 0;
    for (int s = 0; s < settingCount; ++s)
        messageCount += settings[s].used ? 0 : 1;
    if (messageCount > 0)
    {
        if (messages == NULL)
            fail ("no control port and no atom input for", settings[0].used ? "a setting" : settings[0].symbol);
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        lv2_atom_forge_set_buffer (&forge, (uint8_t*) messages, atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (int s = 0; s < settingCount; ++s)
        {
            if (settings[s].used)
                continue;
            char property[1024];
            if (strchr (settings[s].symbol, ':') != NULL)
                snprintf (property, sizeof property, "%s", settings[s].symbol);
            else
                snprintf (property, sizeof property, "%s:%s", pluginUri, settings[s].symbol);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, mapUri (NULL, LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, mapUri (NULL, LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, mapUri (NULL, property));
            lv2_atom_forge_key (&forge, mapUri (NULL, LV2_PATCH__value));
            lv2_atom_forge_float (&forge, settings[s].value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
    }

    lilv_instance_activate (instance);
    const double cpuStart = seconds (CLOCK_THREAD_CPUTIME_ID), wallStart = seconds (CLOCK_MONOTONIC);
    process_all (&run);
    const double cpu = seconds (CLOCK_THREAD_CPUTIME_ID) - cpuStart, wall = seconds (CLOCK_MONOTONIC) - wallStart;
    lilv_instance_deactivate (instance);

    float peak = 0.0f;
    size_t nonfinite = 0;
    for (int c = 0; c < audioOutputs; ++c)
        for (size_t f = 0; f < frames; ++f)
        {
            const float x = run.output[c][f];
            if (!isfinite (x))
                ++nonfinite;
            else if (fabsf (x) > peak)
                peak = fabsf (x);
        }

    if (outPath != NULL && audioOutputs > 0)
    {
        SF_INFO outInfo = { 0 };
        outInfo.samplerate = inInfo.samplerate;
        outInfo.channels = audioOutputs;
        outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* out = sf_open (outPath, SFM_WRITE, &outInfo);
        if (out == NULL)
            fail ("cannot write the output", sf_strerror (NULL));
        float* frame = allocate ((size_t) audioOutputs * sizeof (float));
        for (size_t f = 0; f < frames; ++f)
        {
            for (int c = 0; c < audioOutputs; ++c)
                frame[c] = run.output[c][f];
            sf_writef_float (out, frame, 1);
        }
        free (frame);
        sf_close (out);
    }

    printf ("frames=%zu in=%d out=%d block=%u cpu_s=%.6f wall_s=%.6f ns_per_frame=%.2f rtf=%.6f out_peak_db=%.2f nonfinite=%zu\n",
            frames, audioInputs, audioOutputs, block, cpu, wall, frames > 0 ? cpu * 1e9 / (double) frames : 0.0,
            frames > 0 ? cpu * rate / (double) frames : 0.0, peak > 0.0f ? 20.0 * log10 (peak) : -INFINITY, nonfinite);

    lilv_instance_free (instance);
    lilv_node_free (uri);
    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);
    lilv_node_free (cvClass);
    lilv_node_free (optionalProperty);
    lilv_world_free (world);
    return nonfinite > 0 ? 1 : 0;
}
