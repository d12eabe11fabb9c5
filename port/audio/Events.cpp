/*
 * Turns JSON bank descriptions into events and volume faders, and plays instances of those events
 * on the mixer. A bank is built completely before it is registered, so a refused file leaves no
 * events behind. An instance derives its timeline from a start clock and an offset; starting and
 * seeking rewrite both, and the voice and the marker window are computed from them. Each update
 * first collects what the timelines passed into the system's queue, then hands a detached batch to
 * the callbacks, finding each instance again by id. Instances point back to the system, which
 * clears those pointers when it is destroyed.
 */
#include "port/audio/Events.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace port::audio
{

namespace
{

constexpr int kFormatVersion = 1;
// The key's presence decides whether a file counts as a bank at all, and its value is the format
// version. Without the key the file loads as an empty bank; with the key and another version it is
// refused.
constexpr const char* kFormatKey = "audioBank";
constexpr std::uintmax_t kMaxBankBytes = 16u << 20;
// 24 hours are 86,400,000 ms, which still fits an int; products with a sample rate do not, so
// those are computed in 64 bits.
constexpr int kMaxLengthMs = 24 * 3600 * 1000;

void logLine(const std::string& text)
{
    std::fprintf(stderr, "[Audio] %s\n", text.c_str());
}

// Reads typed keys and remembers the first fault with the key's place ("events[0].markers[1].position").
class Reader
{
public:
    explicit Reader(std::string file) : m_file(std::move(file)) {}

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    // Later faults are dropped, so a caller can read several fields in a row and test ok() once;
    // the message still names the first bad key.
    void fail(const std::string& where, const std::string& what)
    {
        if (m_error.empty()) m_error = "bank \"" + m_file + "\": " + where + " " + what;
    }

    // Json::Value::find accepts an object or null value, so callers check the container with
    // object() first. A key that is present with the value null counts as present and then fails
    // the type check of the caller.
    const Json::Value* member(const Json::Value& obj, const std::string& where, const char* key,
                              bool required)
    {
        const Json::Value* v = obj.find(key, key + std::strlen(key));
        if (!v && required) fail(where + key, "is missing");
        return v;
    }

    std::string string(const Json::Value& obj, const std::string& where, const char* key, bool required,
                       std::string fallback = {})
    {
        const Json::Value* v = member(obj, where, key, required);
        if (!v) return fallback;
        if (!v->isString())
        {
            fail(where + key, "must be a string");
            return fallback;
        }
        return v->asString();
    }

    // The fallback is returned without a range check, which lets a caller pass a value outside
    // [lo, hi] to mean "not given", as the event length does with -1.
    double number(const Json::Value& obj, const std::string& where, const char* key, bool required,
                  double fallback, double lo, double hi)
    {
        const Json::Value* v = member(obj, where, key, required);
        if (!v) return fallback;
        // Booleans are excluded by name so that true cannot pass as 1.
        if (!v->isNumeric() || v->isBool())
        {
            fail(where + key, "must be a number");
            return fallback;
        }
        const double d = v->asDouble();
        // Written as a negated test so that NaN, which fails both comparisons, is rejected too.
        if (!(d >= lo && d <= hi))
        {
            std::ostringstream range;
            range << "must lie in [" << lo << ", " << hi << "]";
            fail(where + key, range.str());
            return fallback;
        }
        return d;
    }

    bool boolean(const Json::Value& obj, const std::string& where, const char* key, bool fallback)
    {
        const Json::Value* v = member(obj, where, key, false);
        if (!v) return fallback;
        if (!v->isBool())
        {
            fail(where + key, "must be true or false");
            return fallback;
        }
        return v->asBool();
    }

    // A missing key gives null without a fault, so leaving out a list means the same as an empty
    // one. A wrong type also gives null, but ok() turns false.
    const Json::Value* array(const Json::Value& obj, const std::string& where, const char* key)
    {
        const Json::Value* v = member(obj, where, key, false);
        if (v && !v->isArray())
        {
            fail(where + key, "must be an array");
            return nullptr;
        }
        return v;
    }

    bool object(const Json::Value& v, const std::string& where)
    {
        if (!v.isObject()) fail(where, "must be an object");
        return v.isObject();
    }

private:
    std::string m_file;
    std::string m_error;
};

// Builds the place of a list element: at("events[0].", "markers", 1) gives "events[0].markers[1]".
// Callers add the "." before they read the element's keys.
std::string at(const std::string& where, const char* key, Json::ArrayIndex i)
{
    return where + key + "[" + std::to_string(i) + "]";
}

// Multiplies before dividing, in 64 bits, and drops the fraction: 1500 ms at 48000 Hz is 72000
// frames, 1 ms at 44100 Hz is 44.
int64_t msToFrames(int64_t ms, int rate)
{
    return ms * rate / 1000;
}

} // namespace

// ---- loading ----

std::vector<std::string> Bank::eventPaths() const
{
    // The map is ordered by key, so the paths come out sorted rather than in file order.
    std::vector<std::string> paths;
    for (const auto& [path, desc] : m_events)
        paths.push_back(path);
    return paths;
}

EventSystem::EventSystem(Mixer& mixer) : m_mixer(mixer) {}

// Instances that are still alive are detached here. Their methods test m_system before they reach
// for the mixer or the queue, and their destructor then skips the erase from a map that no longer
// exists.
EventSystem::~EventSystem()
{
    for (auto& [id, instance] : m_instances)
        instance->m_system = nullptr;
}

// Ends in one of three ways: a bank with content, an empty bank carrying a warning, or null with a
// message. In the null case m_banks is unchanged and the half-built bank is freed with its sounds.
Bank* EventSystem::loadBank(const std::string& file, std::string* message)
{
    std::string scratch;
    if (!message) message = &scratch;
    message->clear();
    // Names are compared as text, so two spellings of one path count as different files here.
    for (const auto& bank : m_banks)
        if (bank->m_file == file)
        {
            *message = "bank \"" + file + "\" is already loaded";
            return nullptr;
        }
    // The error_code overload reports a missing file through ec instead of throwing.
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (ec || !in)
    {
        *message = "bank \"" + file + "\" cannot be opened";
        return nullptr;
    }
    auto bank = std::make_unique<Bank>();
    bank->m_file = file;
    std::string text;
    if (size > kMaxBankBytes)
    {
        // Another tool's banks hold their sample data and run large; a description of ours never does.
        char head[64] = {};
        // Only the start of an oversized file is read. If its first character after white space is
        // '{' it is taken for an oversized description and refused; anything else goes on with
        // empty text to the empty-bank path below.
        in.read(head, sizeof(head));
        const std::string start(head, static_cast<size_t>(in.gcount()));
        const size_t first = start.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && start[first] == '{')
        {
            *message = "bank \"" + file + "\" is too large for a bank description (over 16 MB)";
            logLine(*message);
            return nullptr;
        }
    }
    else
    {
        text.resize(static_cast<size_t>(size));
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A short read is an error of its own; parsing the partial text would make a damaged read
        // look like a foreign format.
        if (static_cast<size_t>(in.gcount()) != text.size())
        {
            *message = "bank \"" + file + "\" cannot be read";
            return nullptr;
        }
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    // Strict mode also rejects comments, duplicate keys and text after the root value. A file with
    // such a fault fails to parse and so ends up as an empty bank with a warning, not as a refused
    // one.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string parseError;
    bool parsed = false;
    try
    {
        parsed = size <= kMaxBankBytes &&
                 reader->parse(text.data(), text.data() + text.size(), &root, &parseError);
    }
    catch (const std::exception&)
    {
        // nesting deeper than the parser allows: not a bank like any other text
        root = Json::Value();
    }
    // The order matters: isMember may be asked of an object or null only, so an array or a plain
    // value at the root has to be ruled out first.
    if (!parsed || !root.isObject() || !root.isMember(kFormatKey))
    {
        bank->m_warning =
            "bank \"" + file + "\" is not in this system's bank format; it loads with no events";
        logLine(bank->m_warning);
        *message = bank->m_warning;
        m_banks.push_back(std::move(bank));
        // The pointer stays valid while further banks are loaded: the vector may move its
        // unique_ptrs, but not the banks they own.
        return m_banks.back().get();
    }

    Reader r(file);
    const Json::Value& version = root[kFormatKey];
    // There is no return here. The recorded fault keeps the loops below from running, and the
    // check at the end turns it into a refusal.
    if (!version.isInt() || version.asInt() != kFormatVersion)
        r.fail(kFormatKey, "must be " + std::to_string(kFormatVersion));
    // Sound paths are joined to this folder: for a bank "audio/main.json" the sound "hit.wav"
    // becomes "audio/hit.wav".
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();

    if (const Json::Value* events = r.array(root, "", "events"))
    {
        for (Json::ArrayIndex i = 0; r.ok() && i < events->size(); ++i)
        {
            const Json::Value& e = (*events)[i];
            const std::string where = at("", "events", i) + ".";
            if (!r.object(e, at("", "events", i))) break;
            auto desc = std::make_shared<EventDescription>();
            desc->path = r.string(e, where, "path", true);
            desc->soundFile = r.string(e, where, "sound", false);
            desc->stream = r.boolean(e, where, "stream", false);
            desc->loop = r.boolean(e, where, "loop", false);
            desc->volume = static_cast<float>(r.number(e, where, "volume", false, 1.0, 0.0, 16.0));
            desc->fadeOutMs = static_cast<int>(r.number(e, where, "fadeOut", false, 0, 0, 60000));
            // A silent event has no other source for its length, so the key is required there.
            // With a sound it is optional, and -1 marks it as not given until the sound has been
            // opened.
            desc->lengthMs =
                static_cast<int>(r.number(e, where, "length", desc->soundFile.empty(), -1, 0, kMaxLengthMs));
            if (!r.ok()) break;
            // rfind with position 0 compares at the very start and nowhere else, which makes it a
            // prefix test.
            if (desc->path.rfind("event:/", 0) != 0)
            {
                r.fail(where + "path", "must start with \"event:/\"");
                break;
            }
            if (!desc->soundFile.empty())
            {
                const std::string soundPath = (folder / desc->soundFile).string();
                std::string why;
                // Streams are opened here as well, although the object is not kept: this shows at
                // load time that the file can be played and yields its length. createInstance
                // later opens a separate stream for each instance.
                SoundPtr sound = m_mixer.createSound(
                    soundPath, desc->stream ? SoundMode::Stream : SoundMode::Buffer, &why);
                if (!sound)
                {
                    r.fail(where + "sound", "cannot be loaded: " + why);
                    break;
                }
                // An explicit length wins over that of the sound. Otherwise it is derived from the
                // frames: 96000 frames at 48000 Hz give 96000 * 1000 / 48000 = 2000 ms.
                if (desc->lengthMs < 0)
                {
                    const int64_t frames = sound->lengthFrames();
                    if (frames <= 0)
                    {
                        r.fail(where + "length",
                               "is needed: the sound's length is not known before it plays");
                        break;
                    }
                    desc->lengthMs = static_cast<int>(
                        std::min<int64_t>(frames * 1000 / sound->sampleRate(), kMaxLengthMs));
                }
                if (!desc->stream) desc->sound = sound;
                // From here on soundFile holds the joined path, which createInstance hands to the
                // mixer as it is.
                desc->soundFile = soundPath;
            }
            // Markers and tempo are read after the length is settled because it is the upper limit
            // for their positions.
            if (const Json::Value* markers = r.array(e, where, "markers"))
                for (Json::ArrayIndex m = 0; r.ok() && m < markers->size(); ++m)
                {
                    const std::string mw = at(where, "markers", m) + ".";
                    if (!r.object((*markers)[m], at(where, "markers", m))) break;
                    TimelineMarker marker;
                    marker.name = r.string((*markers)[m], mw, "name", true);
                    marker.position =
                        static_cast<int>(r.number((*markers)[m], mw, "position", true, 0, 0, desc->lengthMs));
                    desc->markers.push_back(marker);
                }
            // The stable sort keeps markers that share a position in the order of the file.
            std::stable_sort(desc->markers.begin(), desc->markers.end(),
                             [](const auto& a, const auto& b) { return a.position < b.position; });
            // Without this object bpm stays 0 and the event has no beats. Once it is present, bpm
            // is required and must be at least 1, and upper must be at least 1 as well, which
            // collect() relies on when it divides by it.
            if (const Json::Value* tempo = r.member(e, where, "tempo", false);
                tempo && r.object(*tempo, where + "tempo"))
            {
                const std::string tw = where + "tempo.";
                desc->tempo.bpm = static_cast<float>(r.number(*tempo, tw, "bpm", true, 0, 1, 1000));
                desc->tempo.upper = static_cast<int>(r.number(*tempo, tw, "upper", false, 4, 1, 64));
                desc->tempo.lower = static_cast<int>(r.number(*tempo, tw, "lower", false, 4, 1, 64));
                desc->tempo.position =
                    static_cast<int>(r.number(*tempo, tw, "position", false, 0, 0, desc->lengthMs));
            }
            // Instances store parameter values in a map by name, so a repeated name would make two
            // parameters share one value.
            std::set<std::string> names;
            if (const Json::Value* params = r.array(e, where, "parameters"))
                for (Json::ArrayIndex p = 0; r.ok() && p < params->size(); ++p)
                {
                    const std::string pw = at(where, "parameters", p) + ".";
                    if (!r.object((*params)[p], at(where, "parameters", p))) break;
                    EventParameter param;
                    param.name = r.string((*params)[p], pw, "name", true);
                    param.minimum =
                        static_cast<float>(r.number((*params)[p], pw, "min", false, 0, -1e9, 1e9));
                    param.maximum =
                        static_cast<float>(r.number((*params)[p], pw, "max", false, 1, param.minimum, 1e9));
                    param.defaultValue = static_cast<float>(r.number(
                        (*params)[p], pw, "default", false, param.minimum, param.minimum, param.maximum));
                    if (r.ok() && !names.insert(param.name).second)
                        r.fail(pw + "name", "repeats \"" + param.name + "\"");
                    desc->parameters.push_back(param);
                }
            if (!r.ok()) break;
            // Both checks are needed: findEvent searches the registered banks, and this one is not
            // registered until it has loaded completely.
            if (bank->m_events.count(desc->path) || findEvent(desc->path))
            {
                r.fail(where + "path", "\"" + desc->path + "\" is already loaded");
                break;
            }
            // std::move is only a cast here; the pointer is taken inside the assignment, after the
            // key has been read through desc.
            bank->m_events[desc->path] = std::move(desc);
        }
    }
    if (const Json::Value* vcas = r.array(root, "", "vcas"))
    {
        for (Json::ArrayIndex i = 0; r.ok() && i < vcas->size(); ++i)
        {
            const Json::Value& v = (*vcas)[i];
            const std::string where = at("", "vcas", i) + ".";
            if (!r.object(v, at("", "vcas", i))) break;
            auto vca = std::make_unique<Vca>();
            vca->m_system = this;
            vca->m_path = r.string(v, where, "path", true);
            if (r.ok() && vca->m_path.rfind("vca:/", 0) != 0)
                r.fail(where + "path", "must start with \"vca:/\"");
            // The names are stored without a look-up, so a VCA may list events of another bank,
            // loaded before or after this one.
            if (const Json::Value* events = r.array(v, where, "events"))
                for (Json::ArrayIndex k = 0; r.ok() && k < events->size(); ++k)
                {
                    if (!(*events)[k].isString())
                        r.fail(at(where, "events", k), "must be a string");
                    else
                        vca->m_events.push_back((*events)[k].asString());
                }
            if (r.ok() && (bank->m_vcas.count(vca->m_path) || findVca(vca->m_path)))
                r.fail(where + "path", "\"" + vca->m_path + "\" is already loaded");
            if (r.ok()) bank->m_vcas[vca->m_path] = std::move(vca);
        }
    }
    if (!r.ok())
    {
        *message = r.error();
        logLine(*message);
        return nullptr;
    }
    m_banks.push_back(std::move(bank));
    applyVcaVolumes();
    return m_banks.back().get();
}

// The pointer is compared by address and not followed, so null or an already unloaded bank just
// gives false. The bank's Vca objects are destroyed with it, and pointers from findVca to them
// must not be used afterwards.
bool EventSystem::unloadBank(Bank* bank)
{
    auto it = std::find_if(m_banks.begin(), m_banks.end(), [&](const auto& b) { return b.get() == bank; });
    if (it == m_banks.end()) return false;
    // Instances keep their descriptions; they play on but no new ones can be made.
    m_banks.erase(it);
    // The faders of this bank no longer count: an event that one of them held at 0.5 goes back to
    // a factor of 1.
    applyVcaVolumes();
    return true;
}

std::vector<Bank*> EventSystem::banks() const
{
    std::vector<Bank*> result;
    for (const auto& b : m_banks)
        result.push_back(b.get());
    return result;
}

// The shared pointer keeps the description alive after its bank is unloaded. The loader refuses a
// path that is already registered, so the order of the banks does not affect the result.
std::shared_ptr<const EventDescription> EventSystem::findEvent(const std::string& path) const
{
    for (const auto& bank : m_banks)
        if (auto it = bank->m_events.find(path); it != bank->m_events.end()) return it->second;
    return nullptr;
}

Vca* EventSystem::findVca(const std::string& path) const
{
    for (const auto& bank : m_banks)
        if (auto it = bank->m_vcas.find(path); it != bank->m_vcas.end()) return it->second.get();
    return nullptr;
}

// Ids count up and are not reused, so a queued callback cannot reach a newer instance by mistake.
// Plain new is used because the constructor is private and make_unique has no access to it.
std::unique_ptr<EventInstance> EventSystem::createInstance(const std::string& path, std::string* error)
{
    auto desc = findEvent(path);
    if (!desc)
    {
        if (error) *error = "no loaded bank holds the event \"" + path + "\"";
        return nullptr;
    }
    std::unique_ptr<EventInstance> instance(new EventInstance(this, std::move(desc), m_nextId++));
    // A buffer is shared through the description, while a stream is opened once per instance, so
    // instances do not share one stream object. On failure the instance is destroyed before it was
    // registered, and its erase finds nothing.
    if (instance->m_desc->stream)
    {
        std::string why;
        instance->m_sound = m_mixer.createSound(instance->m_desc->soundFile, SoundMode::Stream, &why);
        if (!instance->m_sound)
        {
            if (error) *error = why;
            return nullptr;
        }
    }
    m_instances[instance->m_id] = instance.get();
    return instance;
}

// Faders multiply: an event listed by two VCAs at 0.5 each gets 0.25, and one that no VCA lists
// gets 1. A VCA that lists the same path twice still counts once.
float EventSystem::vcaVolumeOf(const std::string& eventPath) const
{
    float volume = 1.0f;
    for (const auto& bank : m_banks)
        for (const auto& [path, vca] : bank->m_vcas)
            if (std::find(vca->m_events.begin(), vca->m_events.end(), eventPath) != vca->m_events.end())
                volume *= vca->m_volume;
    return volume;
}

void EventSystem::applyVcaVolumes()
{
    for (auto& [id, instance] : m_instances)
        instance->applyVolume();
}

void Vca::setVolume(float volume)
{
    // NaN and infinity keep the old volume, negative values become 0, and there is no upper limit.
    m_volume = std::isfinite(volume) ? std::max(0.0f, volume) : m_volume;
    if (m_system) m_system->applyVcaVolumes();
}

void EventSystem::update()
{
    m_mixer.update();
    for (auto& [id, instance] : m_instances)
        instance->collect(&m_queue);
    std::vector<std::pair<uint64_t, EventCallbackInfo>> batch;
    // Callbacks run on a detached batch because they may call stop(), which appends to m_queue;
    // growing the vector being walked would invalidate the loop. What they queue is delivered by
    // the next update().
    batch.swap(m_queue);
    for (const auto& [id, info] : batch)
    {
        // A callback may destroy its own or another instance.
        auto it = m_instances.find(id);
        if (it == m_instances.end()) continue;
        EventInstance& instance = *it->second;
        // Callback and mask are read at delivery, so a change made by an earlier callback of the
        // batch already applies to the entries after it.
        if (instance.m_callback && (instance.m_mask & info.kind))
        {
            // The call goes through a copy, since the callback may replace itself with setCallback
            // or destroy the instance, and either would destroy the function while it runs. The
            // instance must not be touched after the call.
            EventInstance::Callback callback = instance.m_callback;
            callback(instance, info);
        }
    }
}

// ---- instances ----

EventInstance::EventInstance(EventSystem* system, std::shared_ptr<const EventDescription> desc, uint64_t id)
    : m_system(system), m_desc(std::move(desc)), m_id(id)
{
    // Null for streams and silent events; createInstance fills it in for a stream.
    m_sound = m_desc->sound;
    m_group = m_system->m_mixer.createGroup();
    m_lengthFrames = msToFrames(m_desc->lengthMs, m_system->m_mixer.sampleRate());
    for (const auto& p : m_desc->parameters)
        m_parameters[p.name] = p.defaultValue;
    // Needs the group created above, and brings in faders that were moved before this instance
    // existed.
    applyVolume();
}

// No stopped callback follows: none is queued here, and entries already queued are skipped by
// update() once the id is gone from the map.
EventInstance::~EventInstance()
{
    if (!m_system) return;
    m_voice.stop();
    m_group.release();
    m_system->m_instances.erase(m_id);
}

// Adds the clock frames since the start to the offset: offset 48000, started at clock 10000, clock
// now 34000 gives 72000. A looping timeline grows past its length, which lets collect() tell the
// passes apart; others are capped at the length.
int64_t EventInstance::timelineFrames() const
{
    if (m_state == PlaybackState::Stopped) return m_stoppedAt;
    const int64_t frames = m_offsetFrames + static_cast<int64_t>(m_group.clock() - m_startClock);
    return m_desc->loop ? frames : std::min(frames, m_lengthFrames);
}

void EventInstance::applyVolume()
{
    if (!m_system) return;
    m_group.setVolume(m_volume * m_desc->volume * m_system->vcaVolumeOf(m_desc->path));
}

// The voice plays the sound from the timeline position; a non-looping event's voice ends with its
// timeline, counted on the instance's own clock.
void EventInstance::scheduleEnd()
{
    // Start and seek both come through here, so the voice of the previous position has to go
    // first, even when no new one follows.
    m_voice.stop();
    m_voice = {};
    if (!m_sound || !m_system) return;
    Mixer& mixer = m_system->m_mixer;
    int64_t soundLength = m_sound->lengthFrames();
    int64_t timelineInSound = m_lengthFrames > 0 ? m_offsetFrames % std::max<int64_t>(m_lengthFrames, 1) : 0;
    // The timeline counts frames at the mixer's rate, the sound at its own: one second is 48000
    // frames on a 48000 Hz mixer but 44100 in a 44100 Hz sound.
    const int64_t soundFrame = timelineInSound * m_sound->sampleRate() / mixer.sampleRate();
    // A negative length means it is not known, and then the position cannot be checked in advance.
    if (soundLength >= 0 && soundFrame >= soundLength) return; // past the sound: silence
    m_voice = mixer.play(m_sound, m_group, true);
    if (soundFrame > 0) m_voice.setPosition(soundFrame);
    // The end is a time on the group's clock: started at 10000 with 96000 frames of length and an
    // offset of 24000, the voice ends at 10000 + 72000 = 82000.
    if (m_desc->loop)
        m_voice.setLoopCount(-1);
    else
        m_voice.setDelay(0, m_startClock + static_cast<uint64_t>(m_lengthFrames - m_offsetFrames), true);
    // Comes last, so that position, loop count and end are in place before the voice runs.
    m_voice.setPaused(false);
}

// A position set while stopped serves one start and is then cleared. Pause is left alone, so an
// instance paused beforehand starts paused. Starting over while playing queues no stopped
// callback.
void EventInstance::start()
{
    if (!m_system) return;
    m_startClock = m_group.clock();
    m_offsetFrames = m_startPosition;
    m_startPosition = 0;
    // A one-shot placed at its end would finish at once, so it begins from 0 instead.
    if (!m_desc->loop && m_offsetFrames >= m_lengthFrames) m_offsetFrames = 0;
    // One frame before the offset, so that a marker or beat exactly on the first frame is still
    // reported.
    m_reported = m_offsetFrames - 1;
    m_state = PlaybackState::Starting;
    scheduleEnd();
}

void EventInstance::finish()
{
    // Must be read before the state changes: once Stopped, timelineFrames() returns m_stoppedAt
    // itself.
    m_stoppedAt = timelineFrames();
    m_state = PlaybackState::Stopped;
    m_voice.stop();
    m_voice = {};
    if (m_system)
    {
        EventCallbackInfo info;
        info.kind = kEventStopped;
        info.path = m_desc->path;
        // This is the queue that collect() fills, so an end found there is delivered in the same
        // update(), after the instance's last markers and beats.
        m_system->m_queue.emplace_back(m_id, std::move(info));
    }
}

void EventInstance::stop(StopMode mode)
{
    if (m_state == PlaybackState::Stopped || !m_system) return;
    // Fading needs a live voice. A silent event, or one whose sound is already over, has nothing
    // to fade and stops at once. A repeated fade request changes nothing, while Immediate cuts a
    // running fade short.
    if (mode == StopMode::AllowFadeOut && m_desc->fadeOutMs > 0 && m_voice.valid())
    {
        if (m_state == PlaybackState::Stopping) return;
        m_voice.fadeOutAndStop(
            static_cast<uint64_t>(msToFrames(m_desc->fadeOutMs, m_system->m_mixer.sampleRate())));
        m_state = PlaybackState::Stopping;
        return;
    }
    finish();
}

void EventInstance::setPaused(bool paused)
{
    m_paused = paused;
    m_group.setPaused(paused);
}

void EventInstance::setVolume(float volume)
{
    if (!std::isfinite(volume)) return;
    m_volume = std::max(0.0f, volume);
    applyVolume();
}

// While stopped, the position is kept for the next start and also shown by timelinePosition().
// While running, offset and clock are rewritten together, since the timeline is computed from the
// pair.
void EventInstance::setTimelinePosition(int ms)
{
    if (!m_system) return;
    const int64_t frames = msToFrames(std::clamp(ms, 0, m_desc->lengthMs), m_system->m_mixer.sampleRate());
    if (m_state == PlaybackState::Stopped)
    {
        m_startPosition = m_stoppedAt = frames;
        return;
    }
    m_offsetFrames = frames;
    m_startClock = m_group.clock();
    // Markers between the old and the new position are skipped, one exactly at the target is
    // reported, and after a jump back the ones passed before are reported again.
    m_reported = frames - 1;
    // A fading voice is left in place; rescheduling would replace it with a new one that does not
    // fade.
    if (m_state != PlaybackState::Stopping) scheduleEnd();
}

int EventInstance::timelinePosition() const
{
    if (!m_system) return 0;
    int64_t frames = timelineFrames();
    // Shows the place within the current pass: 120000 frames of a 96000-frame loop become 24000,
    // or 500 ms at 48000 Hz.
    if (m_desc->loop && m_lengthFrames > 0) frames %= m_lengthFrames;
    return static_cast<int>(frames * 1000 / m_system->m_mixer.sampleRate());
}

bool EventInstance::setParameter(const std::string& name, float value)
{
    // Looks in the description because the range is kept there, and because writing to the map
    // directly would create unknown names. A value that is not finite returns false and leaves the
    // old one.
    for (const auto& p : m_desc->parameters)
        if (p.name == name)
        {
            if (std::isfinite(value)) m_parameters[name] = std::clamp(value, p.minimum, p.maximum);
            return std::isfinite(value);
        }
    return false;
}

bool EventInstance::getParameter(const std::string& name, float* value, float* finalValue) const
{
    auto it = m_parameters.find(name);
    if (it == m_parameters.end()) return false;
    if (value) *value = it->second;
    if (finalValue) *finalValue = it->second;
    return true;
}

void EventInstance::setCallback(Callback callback, uint32_t mask)
{
    m_callback = std::move(callback);
    m_mask = mask;
}

// Queues the markers and beats the timeline passed since the last call, then the end when reached.
void EventInstance::collect(std::vector<std::pair<uint64_t, EventCallbackInfo>>* out)
{
    if (m_state == PlaybackState::Stopped || !m_system) return;
    if (m_state == PlaybackState::Starting) m_state = PlaybackState::Playing;
    const int rate = m_system->m_mixer.sampleRate();
    const int64_t now = timelineFrames();
    const int64_t length = std::max<int64_t>(m_lengthFrames, 1);
    const bool loop = m_desc->loop;
    const EventTempo& tempo = m_desc->tempo;
    const double beatMs = tempo.bpm > 0 ? 60000.0 / tempo.bpm : 0.0;
    // Each beat is computed from its index, so rounding does not add up over a long timeline. At
    // 120 bpm with the first beat at 100 ms, beat 3 falls at 1600 ms, frame 76800 at 48000 Hz.
    auto beatFrame = [&](int64_t k)
    { return static_cast<int64_t>((tempo.position + beatMs * static_cast<double>(k)) * rate / 1000.0); };

    // A loop repeats the timeline; an item at the very end of a looping timeline is the start of the
    // next pass. A game that stalls over many short passes hears about the last few only.
    constexpr int64_t kMaxPasses = 16;
    int64_t firstPass = loop ? std::max<int64_t>(m_reported + 1, 0) / length : 0;
    const int64_t lastPass = loop ? now / length : 0;
    // A 4800-frame loop that stalls until frame 240000 is in pass 50, so reporting begins at pass
    // 35. For a one-shot both passes are 0 and this changes nothing.
    firstPass = std::max(firstPass, lastPass - kMaxPasses + 1);
    struct Item
    {
        int64_t frame;
        int kind; // 0 marker, 1 beat
        int64_t index;
    };
    std::vector<Item> items;
    for (int64_t pass = firstPass; pass <= lastPass; ++pass)
    {
        // The window of this pass, in frames of the pass.
        const int64_t lo = std::max<int64_t>(m_reported + 1 - pass * length, 0);
        // A looping pass ends at length - 1, since the next frame counts as frame 0 of the
        // following pass. A one-shot includes its last frame, so a marker at the very end still
        // goes out.
        const int64_t hi = std::min<int64_t>(now - pass * length, loop ? length - 1 : length);
        // Nothing new in this pass, for instance because the clock has not moved since the last
        // update.
        if (lo > hi) continue;
        items.clear();
        for (size_t i = 0; i < m_desc->markers.size(); ++i)
        {
            const int64_t f = msToFrames(m_desc->markers[i].position, rate);
            if (f >= lo && f <= hi) items.push_back({f, 0, static_cast<int64_t>(i)});
        }
        if (beatMs > 0)
        {
            const double loMs = static_cast<double>(lo) * 1000.0 / rate;
            // Estimates the first beat of the window and steps back by one in case of rounding;
            // the loop drops what lies before lo. With lo at 1500 ms and 500 ms per beat it begins
            // at beat 2, drops it and reports beat 3.
            int64_t k = std::max<int64_t>(0, static_cast<int64_t>((loMs - tempo.position) / beatMs) - 1);
            for (; beatFrame(k) <= hi && beatFrame(k) < length; ++k)
                if (beatFrame(k) >= lo) items.push_back({beatFrame(k), 1, k});
        }
        // On the same frame a marker goes before a beat, and markers keep their order from the
        // description.
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b)
                         { return a.frame != b.frame ? a.frame < b.frame : a.kind < b.kind; });
        for (const Item& item : items)
        {
            EventCallbackInfo info;
            info.path = m_desc->path;
            if (item.kind == 0)
            {
                info.kind = kEventMarker;
                info.marker = m_desc->markers[static_cast<size_t>(item.index)];
            }
            else
            {
                info.kind = kEventBeat;
                // Beats count from 0 within the pass, so bars begin at 1 again on each loop. In
                // 4/4, index 5 is bar 5 / 4 + 1 = 2, beat 5 % 4 + 1 = 2.
                info.beat.bar = static_cast<int>(item.index / tempo.upper + 1);
                info.beat.beat = static_cast<int>(item.index % tempo.upper + 1);
                info.beat.position =
                    static_cast<int>(std::lround(tempo.position + beatMs * static_cast<double>(item.index)));
                info.beat.tempo = tempo.bpm;
                info.beat.timeSignatureUpper = tempo.upper;
                info.beat.timeSignatureLower = tempo.lower;
            }
            out->emplace_back(m_id, std::move(info));
        }
    }
    m_reported = now;
    // While Stopping, a voice that is no longer valid means the fade is over.
    const bool faded = m_state == PlaybackState::Stopping && !m_voice.valid();
    // A one-shot ends by its timeline, not by its sound, so silent events end too. This comes
    // after the loop above so that the stopped entry follows the markers and beats.
    if ((!loop && now >= m_lengthFrames) || faded) finish();
}

} // namespace port::audio
