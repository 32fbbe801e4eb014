// The host side of the boundary: the callback table the module calls back
// through while a hook runs, the engine systems behind it, and the bookkeeping
// that lets tests see exactly what the module asked and whether it returned
// every buffer it was given.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json/value.h"
#include "terrain.h"
#include "vandrels/abi.h"

namespace standin {

namespace abi = vandrels::abi;
using vandrels::json::JsonValue;

struct Hit {
    Vec3 position;
    Vec3 normal;
    double distance = 0;
};
// Position is theatre-local, as the module sends it.
using Tracer = std::function<std::optional<Hit>(const Vec3 &position, const Vec3 &direction, double distance)>;

struct CaveSample {
    Vec3 normal{0, 1, 0};
    double signed_distance = 10;
};

// One "Orvane.Invoke" request as an engine system sees it.
struct Envelope {
    std::optional<std::uint64_t> audicle;
    std::string hook;
    JsonValue input;
};
using System = std::function<std::expected<JsonValue, std::string>(const Envelope &)>;

// One host call as it crossed the boundary. For a malformed response the
// response text is what the storage held, whatever length was claimed.
struct CallRecord {
    std::string method;
    std::string request;
    std::int32_t status = 0;
    std::string response;
    bool malformed = false;
};

// Created → Ready → Running; Finish takes a running audicle to Finished;
// Resume takes a running or finished one back to Running; Cancel ends any
// audicle not yet cancelled, and a cancelled audicle refuses everything.
enum class AudicleState { Created, Ready, Running, Finished, Cancelled };
std::string_view state_name(AudicleState s) noexcept;

struct Audicle {
    std::uint64_t id = 0;
    AudicleState state = AudicleState::Created;
};

struct Entity {
    std::uint64_t id = 0;
    JsonValue description;
    std::optional<std::uint64_t> audicle;  // the envelope's audicle at creation
};

// What an armed fault answers in place of the real response.
struct Fault {
    enum class Kind {
        Status,              // `status` with `text` as the error body
        Body,                // status 0 with `text` as the raw body (not JSON, empty, a string, ...)
        LengthOverCapacity,  // a buffer claiming one byte more than it holds
        LengthOverLimit,     // length and capacity 0x8000001, backed by a few real bytes
        NullPointer,         // null pointer with a nonzero length
    };
    Kind kind = Kind::Status;
    std::int32_t status = 1;
    std::string text;

    static Fault failure(std::int32_t status, std::string text) { return {Kind::Status, status, std::move(text)}; }
    static Fault body(std::string text) { return {Kind::Body, 0, std::move(text)}; }
    static Fault malformed(Kind kind) { return {kind, 0, {}}; }
};

inline constexpr std::uint64_t RESPONSE_LIMIT = 0x8000000;

struct BufferStats {
    std::uint64_t handed_out = 0;   // well-formed responses
    std::uint64_t freed = 0;        // well-formed responses returned once, unchanged
    std::uint64_t outstanding = 0;  // well-formed responses not returned yet
    std::uint64_t double_freed = 0;
    std::uint64_t unknown_freed = 0;     // pointers this engine never handed out
    std::uint64_t mismatched_freed = 0;  // a known pointer returned with another length or capacity
    std::uint64_t malformed_handed_out = 0;
    std::uint64_t malformed_freed = 0;    // malformed responses the module freed instead of refusing
    std::uint64_t malformed_unfreed = 0;  // refused ones still held by the engine

    // Every well-formed response returned exactly once and nothing else returned.
    bool clean() const noexcept {
        return freed == handed_out && outstanding == 0 && double_freed == 0 && unknown_freed == 0 &&
               mismatched_freed == 0 && malformed_freed == 0;
    }
};

// Not movable: the module reaches the engine through its address.
class Engine {
public:
    explicit Engine(Terrain terrain = flat());
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    const abi::HostApi *host_api() const noexcept { return &api_; }
    void *host_context() noexcept { return this; }

    void set_terrain(Terrain terrain);
    void set_tracer(Tracer tracer);
    void set_water(std::function<bool(const Vec3 &position)> occupied);
    void set_cave(std::function<CaveSample(const JsonValue &edits, const Vec3 &position)> sample);
    void set_planet_edits(std::function<JsonValue()> edits);
    // Adds or replaces an engine system hook reachable through "Orvane.Invoke".
    void set_system(std::string hook, System system);

    // "Orvane.TerrainHeight" calls received, faulted ones included.
    std::uint64_t terrain_queries() const;
    std::vector<CallRecord> calls() const;
    void clear_calls();
    std::vector<Audicle> audicles() const;
    std::optional<AudicleState> audicle_state(std::uint64_t id) const;
    std::vector<Entity> entities() const;
    // The live entities' ids in ascending order, and one entity by id: a
    // per-frame watch without copying every description.
    std::vector<std::uint64_t> entity_ids() const;
    std::optional<Entity> entity(std::uint64_t id) const;

    // Answers the nth call (1-based, counted from now) of `method` with the
    // fault; for "Orvane.Invoke" only calls of `hook` count when one is given.
    // Each armed fault fires once.
    void arm_fault(std::string method, std::uint64_t nth, Fault fault, std::optional<std::string> hook = std::nullopt);
    void clear_faults();

    BufferStats buffers() const;
    // Releases the storage of malformed responses that the module refused.
    void release_refused();

private:
    struct Answer {
        std::int32_t status;
        std::string body;
    };
    struct Armed {
        std::string method;
        std::optional<std::string> hook;
        std::uint64_t nth;
        std::uint64_t seen;
        Fault fault;
    };
    struct Handed {
        std::uint64_t len;
        std::uint64_t capacity;
        std::unique_ptr<std::uint8_t[]> storage;
        bool malformed;
        bool retired = false;  // freed, its storage held in quarantine
        std::size_t bytes = 0;  // the storage's own size
    };

    static std::int32_t invoke_entry(void *host_context, abi::Str method, abi::Str request,
                                     abi::Buffer *response) noexcept;
    static void free_entry(abi::Buffer buffer) noexcept;

    std::int32_t invoke(std::string_view method, std::string_view request, abi::Buffer &response);
    std::optional<Fault> take_fault(std::string_view method, std::string_view request);
    Answer answer(std::string_view method, std::string_view request);
    std::optional<double> plain_height(std::string_view request);
    Answer terrain_height(std::string_view request);
    Answer trace(std::string_view request);
    Answer engine_system(std::string_view request);
    void install_systems();

    // Buffer bookkeeping; all under the process-wide buffer lock.
    abi::Buffer hand_out(std::string_view body, std::optional<Fault::Kind> malformed);
    void take_back(const abi::Buffer &b);
    void retire(const void *ptr);

    abi::HostApi api_;
    mutable std::recursive_mutex mutex_;
    Terrain terrain_;
    Tracer tracer_;
    std::function<bool(const Vec3 &)> water_;
    std::function<CaveSample(const JsonValue &, const Vec3 &)> cave_;
    std::function<JsonValue()> planet_edits_;
    std::map<std::string, System, std::less<>> systems_;
    std::uint64_t terrain_queries_ = 0;
    // Calls are recorded as their texts back to back, made into CallRecords
    // only when asked for: a world build makes tens of thousands.
    struct Logged {
        std::size_t at;
        std::size_t method, request, response;
        std::int32_t status;
        bool malformed;
    };
    std::vector<Logged> calls_;
    std::string call_text_;
    std::vector<Armed> faults_;
    std::map<std::uint64_t, AudicleState> audicles_;
    std::map<std::uint64_t, Entity> entities_;
    std::uint64_t next_audicle_ = 1;
    std::uint64_t next_entity_ = 1;

    // Guarded by the process-wide buffer lock, since free carries no context.
    // Every buffer handed out and not yet evicted. Freed storage is held back
    // for a while (retired, the oldest first in quarantine_) so that a later
    // allocation cannot reuse the address and hide a double free; one table
    // for both spares a world build's tens of thousands of frees two.
    std::unordered_map<const void *, Handed> held_;
    std::deque<const void *> quarantine_;
    // The table nodes and storage of the buffer last evicted from quarantine,
    // taken up by the next one handed out: in the steady state of many calls
    // a hand-out allocates nothing.
    std::unordered_map<const void *, Handed>::node_type spare_held_;
    std::unordered_map<const void *, Engine *>::node_type spare_owner_;
    BufferStats stats_;
    std::uint64_t null_malformed_ = 0;
};

}  // namespace standin
