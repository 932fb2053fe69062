#include "Lv2InstanceGuard.h"

#include <lilv/lilv.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
/** What a port is to the guard. */
enum class PortKind : unsigned char
{
    other,  ///< control, atom or anything the guard leaves alone
    input,  ///< audio or control-voltage input
    output, ///< audio or control-voltage output
    rate    ///< control input whose value is a fraction of the sample rate
};

/** A control input given in fractions of the sample rate: the plug-in reads
    the value it means, in Hz, from the guard, which scales what the host
    holds before each run. */
struct RateControl
{
    uint32_t port = 0;
    const float* source = nullptr; ///< the host's value, a fraction
    float value = 0.0f;            ///< what the plug-in reads
};

/** Blocks no plug-in is given more samples of, unless its host announces
    longer ones (the chains run their plug-ins in slices of the device
    block, and JUCE announces that block). */
constexpr int32_t leastBufferLength = 8192;

/** One guarded instance: the descriptor copy it calls, and what serves its
    unconnected ports. */
struct Guarded
{
    LV2_Descriptor descriptor {};
    const LV2_Descriptor* plugin = nullptr;
    std::vector<PortKind> ports;
    std::vector<RateControl> rateControls; // sized once, before any connection
    float sampleRate = 0.0f;
    std::vector<float> silence, scratch;
    bool active = false;
    bool everActive = false;
};

//==============================================================================
// Handle to record, looked up on the audio thread: a fixed open-addressing
// table of atomics, changed under a mutex on the threads that create and
// destroy instances, read without one.
constexpr std::size_t tableSize = 4096; // a power of two; far more instances than a host keeps

std::atomic<void*> keys[tableSize];
std::atomic<Guarded*> values[tableSize];
std::mutex tableMutex;

void* const removedKey = reinterpret_cast<void*> (std::uintptr_t { 1 });

std::atomic<std::size_t> live { 0 }, guarded { 0 }, unactivatedCleanups { 0 }, served { 0 };

std::size_t slotOf (const void* handle) noexcept
{
    auto x = (std::uint64_t) reinterpret_cast<std::uintptr_t> (handle);
    x ^= x >> 17;
    x *= 0x9e3779b97f4a7c15ull;
    return (std::size_t) (x >> 40) & (tableSize - 1);
}

Guarded* find (LV2_Handle handle) noexcept
{
    for (std::size_t i = 0, slot = slotOf (handle); i < tableSize; ++i, slot = (slot + 1) & (tableSize - 1))
    {
        auto* key = keys[slot].load (std::memory_order_acquire);

        if (key == handle)
            return values[slot].load (std::memory_order_acquire);

        if (key == nullptr)
            return nullptr;
    }

    return nullptr;
}

bool insert (LV2_Handle handle, Guarded* record)
{
    const std::lock_guard<std::mutex> lock (tableMutex);

    for (std::size_t i = 0, slot = slotOf (handle); i < tableSize; ++i, slot = (slot + 1) & (tableSize - 1))
    {
        auto* key = keys[slot].load (std::memory_order_relaxed);

        if (key == nullptr || key == removedKey)
        {
            values[slot].store (record, std::memory_order_release);
            keys[slot].store (handle, std::memory_order_release);
            return true;
        }
    }

    return false;
}

void remove (LV2_Handle handle)
{
    const std::lock_guard<std::mutex> lock (tableMutex);

    for (std::size_t i = 0, slot = slotOf (handle); i < tableSize; ++i, slot = (slot + 1) & (tableSize - 1))
    {
        auto* key = keys[slot].load (std::memory_order_relaxed);

        if (key == handle)
        {
            // Marked, not emptied: other handles may have probed past it.
            values[slot].store (nullptr, std::memory_order_release);
            keys[slot].store (removedKey, std::memory_order_release);
            return;
        }

        if (key == nullptr)
            return;
    }
}

//==============================================================================
// What the instance calls in place of its plug-in's own functions.

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto* record = find (handle);

    if (record == nullptr)
        return; // not reached: only guarded instances call this

    if (port < record->ports.size() && record->ports[port] == PortKind::rate)
    {
        for (auto& control : record->rateControls)
        {
            if (control.port == port)
            {
                control.source = static_cast<const float*> (data);
                control.value = control.source != nullptr ? *control.source * record->sampleRate : 0.0f;
                data = &control.value;
            }
        }
    }
    else if (data == nullptr && port < record->ports.size() && record->ports[port] != PortKind::other)
    {
        if (record->ports[port] == PortKind::input)
        {
            // Kept silent even if a plug-in writes into what it reads.
            std::fill (record->silence.begin(), record->silence.end(), 0.0f);
            data = record->silence.data();
        }
        else
        {
            data = record->scratch.data();
        }

        served.fetch_add (1, std::memory_order_relaxed);
    }

    record->plugin->connect_port (handle, port, data);
}

void run (LV2_Handle handle, uint32_t samples)
{
    auto* record = find (handle);

    if (record == nullptr)
        return; // not reached: only guarded instances call this

    for (auto& control : record->rateControls)
        if (control.source != nullptr)
            control.value = *control.source * record->sampleRate;

    record->plugin->run (handle, samples);
}

void activate (LV2_Handle handle)
{
    if (auto* record = find (handle))
    {
        if (record->plugin->activate != nullptr)
            record->plugin->activate (handle);

        record->active = record->everActive = true;
    }
}

void deactivate (LV2_Handle handle)
{
    if (auto* record = find (handle))
    {
        if (record->plugin->deactivate != nullptr)
            record->plugin->deactivate (handle);

        record->active = false;
    }
}

void cleanup (LV2_Handle handle)
{
    std::unique_ptr<Guarded> record (find (handle));

    if (record == nullptr)
        return; // not reached: only guarded instances call this

    const auto* plugin = record->plugin;

    if (! record->everActive)
    {
        // What such a plug-in frees in cleanup exists only after activate.
        if (plugin->activate != nullptr)
            plugin->activate (handle);

        if (plugin->deactivate != nullptr)
            plugin->deactivate (handle);

        unactivatedCleanups.fetch_add (1, std::memory_order_relaxed);
    }
    else if (record->active && plugin->deactivate != nullptr)
    {
        plugin->deactivate (handle);
    }

    remove (handle);
    plugin->cleanup (handle);
    live.fetch_sub (1, std::memory_order_relaxed);
}

//==============================================================================
bool hasProperty (const LilvPlugin* plugin, const LilvPort* port, const char* property)
{
    auto* properties = lilv_port_get_properties (plugin, port);
    bool found = false;

    LILV_FOREACH (nodes, it, properties)
    {
        const auto* node = lilv_nodes_get (properties, it);
        found = found || (lilv_node_is_uri (node) && std::strcmp (lilv_node_as_uri (node), property) == 0);
    }

    lilv_nodes_free (properties);
    return found;
}

/** Whether a port's default lies within its range. fomp's filters mark
    their cutoff lv2:sampleRate over a range of fractions yet read it in Hz,
    as their unit and their default (440, beyond the range) say: taken at
    its word, the cutoff would sit far above the audio band. */
bool defaultInRange (const LilvPlugin* plugin, const LilvPort* port)
{
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range (plugin, port, &def, &min, &max);
    const auto inRange = def == nullptr || min == nullptr || max == nullptr
                         || (lilv_node_as_float (def) >= lilv_node_as_float (min) && lilv_node_as_float (def) <= lilv_node_as_float (max));
    lilv_node_free (def);
    lilv_node_free (min);
    lilv_node_free (max);
    return inRange;
}

std::vector<PortKind> portKinds (const LilvPlugin* plugin)
{
    std::vector<PortKind> kinds (lilv_plugin_get_num_ports (plugin), PortKind::other);

    for (uint32_t index = 0; index < kinds.size(); ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);
        const auto* classes = port != nullptr ? lilv_port_get_classes (plugin, port) : nullptr;
        bool signal = false, control = false, input = false, output = false;

        if (classes == nullptr)
            continue;

        LILV_FOREACH (nodes, it, classes)
        {
            const auto* uri = lilv_node_as_uri (lilv_nodes_get (classes, it));

            if (uri == nullptr)
                continue;

            signal = signal || std::strcmp (uri, LV2_CORE__AudioPort) == 0 || std::strcmp (uri, LV2_CORE__CVPort) == 0;
            control = control || std::strcmp (uri, LV2_CORE__ControlPort) == 0;
            input = input || std::strcmp (uri, LV2_CORE__InputPort) == 0;
            output = output || std::strcmp (uri, LV2_CORE__OutputPort) == 0;
        }

        if (signal && input != output)
            kinds[index] = input ? PortKind::input : PortKind::output;
        else if (control && input && ! output && hasProperty (plugin, port, LV2_CORE__sampleRate) && defaultInRange (plugin, port))
            kinds[index] = PortKind::rate;
    }

    return kinds;
}

/** The longest block the host announces in its options, else 0. */
int32_t announcedMaxBlock (const LV2_Feature* const* features)
{
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;

    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
    {
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*> ((*feature)->data);
        else if (std::strcmp ((*feature)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*> ((*feature)->data);
    }

    if (map == nullptr || options == nullptr)
        return 0;

    const auto key = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);

    for (auto* option = options; option->key != 0; ++option)
        if (option->key == key && option->size == sizeof (int32_t) && option->value != nullptr)
            return *static_cast<const int32_t*> (option->value);

    return 0;
}
} // namespace

//==============================================================================
extern "C" LilvInstance* __real_lilv_plugin_instantiate (const LilvPlugin*, double, const LV2_Feature* const*);

/** Takes the place of lilv_plugin_instantiate for JUCE's LV2 format (the
    link's --wrap): the instance comes back guarded. */
extern "C" LilvInstance* __wrap_lilv_plugin_instantiate (const LilvPlugin* plugin, double sampleRate,
                                                         const LV2_Feature* const* features)
{
    auto* instance = __real_lilv_plugin_instantiate (plugin, sampleRate, features);

    if (instance == nullptr || instance->lv2_descriptor == nullptr || instance->lv2_handle == nullptr)
        return instance;

    auto record = std::make_unique<Guarded>();
    record->plugin = instance->lv2_descriptor;
    record->ports = portKinds (plugin);
    record->sampleRate = (float) sampleRate;

    for (uint32_t port = 0; port < record->ports.size(); ++port)
        if (record->ports[port] == PortKind::rate)
            record->rateControls.push_back ({ port, nullptr, 0.0f });

    const auto length = (size_t) std::max (leastBufferLength, announcedMaxBlock (features));
    record->silence.assign (length, 0.0f);
    record->scratch.assign (length, 0.0f);

    record->descriptor = *record->plugin;
    record->descriptor.connect_port = connectPort;
    record->descriptor.activate = activate;
    record->descriptor.deactivate = deactivate;
    record->descriptor.cleanup = cleanup;

    if (! record->rateControls.empty())
        record->descriptor.run = run;

    if (! insert (instance->lv2_handle, record.get()))
        return instance; // a full table: the instance runs as JUCE left it

    instance->lv2_descriptor = &record.release()->descriptor;
    live.fetch_add (1, std::memory_order_relaxed);
    guarded.fetch_add (1, std::memory_order_relaxed);
    return instance;
}

std::size_t Lv2InstanceGuard::liveInstances() noexcept            { return live.load(); }
std::size_t Lv2InstanceGuard::instancesGuarded() noexcept         { return guarded.load(); }
std::size_t Lv2InstanceGuard::cleanupsWithoutActivation() noexcept { return unactivatedCleanups.load(); }
std::size_t Lv2InstanceGuard::portsServed() noexcept               { return served.load(); }
