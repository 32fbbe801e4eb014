/*
 * Plays the host side of a callback table: a request arrives as bytes, is answered by the terrain,
 * the tracer or a named system hook, and the answer leaves in a buffer the caller must give back.
 * Control runs from invoke_entry to invoke, then to take_fault or answer, then to hand_out; the
 * buffer returns through free_entry, take_back and retire. Two locks split the state: mutex_
 * covers the world, the faults and the call log, while the registry's mutex covers buffers and
 * their counts. Where both are held, mutex_ is taken first, and new code must keep that order.
 */
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"

namespace standin {

namespace json = vandrels::json;

namespace {

// HostApi.free has no context argument, so buffers are found through a
// process-wide table of their addresses.
struct Registry {
    // Guards more than these two tables: each engine's held_, quarantine_, spare nodes and buffer
    // counts are also touched only under it, because a free arrives without knowing its engine.
    std::mutex mutex;
    std::unordered_map<const void *, Engine *> owners;  // live or quarantined
    std::unordered_set<const Engine *> engines;
};

Registry &registry() {
    // Built on first use, which the Engine constructor brings about, so it is complete before any
    // engine is and outlives even a static one.
    static Registry r;
    return r;
}

// The engine that last answered a host call on this thread: a free of an
// address no engine knows is charged to it.
thread_local const Engine *last_engine = nullptr;

// How many returned buffers stay allocated. While one is held its address cannot be given out
// again, so a second free of it is recognised as such.
constexpr std::size_t QUARANTINE = 1024;

std::string_view bytes(abi::Str s) {
    // A null pointer reads as empty text whatever length comes with it.
    if (s.len == 0 || s.ptr == nullptr) return {};
    return {reinterpret_cast<const char *>(s.ptr), static_cast<std::size_t>(s.len)};
}

JsonValue vec_json(const Vec3 &v) { return json::Array{JsonValue(v.x), JsonValue(v.y), JsonValue(v.z)}; }

std::expected<Vec3, std::string> read_vec(const JsonValue &v) {
    double xyz[3];
    if (auto r = json::read_f64_array(v, 3, xyz); !r) return std::unexpected(r.error());
    return Vec3{xyz[0], xyz[1], xyz[2]};
}

std::optional<std::uint64_t> handle_id(const JsonValue &input) {
    return input["audicle"].as_u64();
}

std::expected<JsonValue, std::string> object1(std::string key, JsonValue value) {
    json::Object o;
    o.set(std::move(key), std::move(value));
    return JsonValue(std::move(o));
}

}  // namespace

std::string_view state_name(AudicleState s) noexcept {
    switch (s) {
    case AudicleState::Created: return "created";
    case AudicleState::Ready: return "ready";
    case AudicleState::Running: return "running";
    case AudicleState::Finished: return "finished";
    case AudicleState::Cancelled: return "cancelled";
    }
    return "?";
}

Engine::Engine(Terrain terrain)
    : api_{nullptr, &Engine::invoke_entry, &Engine::free_entry}, terrain_(std::move(terrain)),
      water_([](const Vec3 &) { return false; }), cave_([](const JsonValue &, const Vec3 &) { return CaveSample{}; }),
      planet_edits_([] { return JsonValue(json::Array{}); }) {
    install_systems();
    std::lock_guard g(registry().mutex);
    registry().engines.insert(this);
}

Engine::~Engine() {
    std::lock_guard g(registry().mutex);
    auto &r = registry();
    // held_ includes the quarantined buffers, so this clears every address the registry still maps
    // to this engine. A late free then finds no owner, and last_engine fails the check against the
    // live engines.
    for (auto &[ptr, h] : held_) r.owners.erase(ptr);
    r.engines.erase(this);
}

// This and the setters below take the lock that invoke holds for a whole call, so another thread
// cannot swap a callback while it is running.
void Engine::set_terrain(Terrain t) {
    std::lock_guard g(mutex_);
    terrain_ = std::move(t);
}
void Engine::set_tracer(Tracer t) {
    std::lock_guard g(mutex_);
    tracer_ = std::move(t);
}
void Engine::set_water(std::function<bool(const Vec3 &)> f) {
    std::lock_guard g(mutex_);
    water_ = std::move(f);
}
void Engine::set_cave(std::function<CaveSample(const JsonValue &, const Vec3 &)> f) {
    std::lock_guard g(mutex_);
    cave_ = std::move(f);
}
void Engine::set_planet_edits(std::function<JsonValue()> f) {
    std::lock_guard g(mutex_);
    planet_edits_ = std::move(f);
}
void Engine::set_system(std::string hook, System system) {
    std::lock_guard g(mutex_);
    // A name already present is replaced, so a built-in hook can be overridden.
    systems_[std::move(hook)] = std::move(system);
}

std::uint64_t Engine::terrain_queries() const {
    std::lock_guard g(mutex_);
    return terrain_queries_;
}
std::vector<CallRecord> Engine::calls() const {
    std::lock_guard g(mutex_);
    std::vector<CallRecord> out;
    out.reserve(calls_.size());
    for (const Logged &c : calls_) {
        // Method, request and response lie end to end in one shared string. With at = 10 and
        // lengths 5, 3 and 4 they start at 10, 15 and 18.
        const std::string_view text = std::string_view(call_text_).substr(c.at);
        out.push_back({std::string(text.substr(0, c.method)), std::string(text.substr(c.method, c.request)), c.status,
                       std::string(text.substr(c.method + c.request, c.response)), c.malformed});
    }
    return out;
}
void Engine::clear_calls() {
    std::lock_guard g(mutex_);
    // Both must go together, since the records hold offsets into the text.
    calls_.clear();
    call_text_.clear();
}
std::vector<Audicle> Engine::audicles() const {
    std::lock_guard g(mutex_);
    std::vector<Audicle> out;
    for (auto &[id, s] : audicles_) out.push_back({id, s});
    return out;
}
std::optional<AudicleState> Engine::audicle_state(std::uint64_t id) const {
    std::lock_guard g(mutex_);
    auto it = audicles_.find(id);
    if (it == audicles_.end()) return std::nullopt;
    return it->second;
}
std::vector<Entity> Engine::entities() const {
    std::lock_guard g(mutex_);
    std::vector<Entity> out;
    for (auto &[id, e] : entities_) out.push_back(e);
    return out;
}

std::vector<std::uint64_t> Engine::entity_ids() const {
    std::lock_guard g(mutex_);
    std::vector<std::uint64_t> out;
    out.reserve(entities_.size());
    for (auto &[id, e] : entities_) out.push_back(id);
    return out;
}
std::optional<Entity> Engine::entity(std::uint64_t id) const {
    std::lock_guard g(mutex_);
    auto it = entities_.find(id);
    if (it == entities_.end()) return std::nullopt;
    return it->second;
}

void Engine::arm_fault(std::string method, std::uint64_t nth, Fault fault, std::optional<std::string> hook) {
    std::lock_guard g(mutex_);
    // The count of matching calls starts at zero here and is raised before it is compared, so an
    // nth of 1 fires on the next matching call.
    faults_.push_back({std::move(method), std::move(hook), nth, 0, std::move(fault)});
}
void Engine::clear_faults() {
    std::lock_guard g(mutex_);
    faults_.clear();
}

BufferStats Engine::buffers() const {
    std::lock_guard g(registry().mutex);
    // The running totals are copied, but the two unfreed counts are worked out from held_ each
    // time. Null buffers have no address to be held under, so their own counter is the starting
    // value for the malformed ones.
    BufferStats s = stats_;
    s.outstanding = 0;
    s.malformed_unfreed = null_malformed_;
    for (auto &[ptr, h] : held_)
        if (!h.retired) (h.malformed ? s.malformed_unfreed : s.outstanding)++;
    return s;
}

// Forgets the malformed buffers the caller never gave back. Their memory goes at once, without
// quarantine, so the caller must be done with those pointers. Retired entries stay, because
// quarantine_ still lists them.
void Engine::release_refused() {
    std::lock_guard g(registry().mutex);
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->second.malformed && !it->second.retired) {
            registry().owners.erase(it->first);
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    null_malformed_ = 0;
}

// --- The callback table.

std::int32_t Engine::invoke_entry(void *host_context, abi::Str method, abi::Str request,
                                  abi::Buffer *response) noexcept {
    auto *engine = static_cast<Engine *>(host_context);
    if (engine == nullptr || response == nullptr) return 1;
    // No exception may cross the callback table, and this function is noexcept, so a throw becomes
    // status 1 with an empty buffer.
    try {
        return engine->invoke(bytes(method), bytes(request), *response);
    } catch (...) {
        *response = {nullptr, 0, 0};
        return 1;
    }
}

void Engine::free_entry(abi::Buffer b) noexcept {
    auto &r = registry();
    std::lock_guard g(r.mutex);
    auto it = r.owners.find(b.ptr);
    if (it != r.owners.end()) {
        it->second->take_back(b);
        return;
    }
    // The thread's last engine may have been destroyed since, so its pointer is only compared with
    // the live ones before it is used. If it is gone, the free is not counted.
    if (last_engine == nullptr || !r.engines.contains(last_engine)) return;
    auto *e = const_cast<Engine *>(last_engine);
    // A null buffer cannot be looked up by address, so its return is matched by count: each null
    // free uses up one null handed out, and further ones count as unknown.
    if (b.ptr == nullptr && e->null_malformed_ > 0) {
        --e->null_malformed_;
        ++e->stats_.malformed_freed;
    } else {
        ++e->stats_.unknown_freed;
    }
}

// Under the buffer lock.
void Engine::take_back(const abi::Buffer &b) {
    auto it = held_.find(b.ptr);
    if (it == held_.end()) {
        ++stats_.unknown_freed;
        return;
    }
    Handed &h = it->second;
    // Still in quarantine from an earlier free. Only the count changes; queueing the address again
    // would make retire extract it twice.
    if (h.retired) {
        ++stats_.double_freed;
        return;
    }
    h.retired = true;
    // Malformed buffers skip the size check, as their numbers were wrong on purpose. For the
    // others both length and capacity must come back as given: 5 and 5 returned as 5 and 8 is a
    // mismatch, though the buffer is retired all the same.
    if (h.malformed)
        ++stats_.malformed_freed;
    else if (h.len != b.len || h.capacity != b.capacity)
        ++stats_.mismatched_freed;
    else
        ++stats_.freed;
    retire(b.ptr);
}

void Engine::retire(const void *ptr) {
    quarantine_.push_back(ptr);
    // The 1025th address pushes out the oldest. Its map nodes and storage are kept as spares for
    // the next hand_out, which saves allocations; an earlier spare not yet used is released by the
    // assignment. From here on the old address has no owner.
    if (quarantine_.size() > QUARANTINE) {
        const void *old = quarantine_.front();
        spare_held_ = held_.extract(old);
        spare_owner_ = registry().owners.extract(old);
        quarantine_.pop_front();
    }
}

// Copies the body into a buffer of its own and records it in both held_ and the registry, so that
// free_entry can find the engine and take_back can check the sizes. The caller's view need only
// last for the call.
abi::Buffer Engine::hand_out(std::string_view body, std::optional<Fault::Kind> malformed) {
    std::lock_guard g(registry().mutex);
    if (malformed == Fault::Kind::NullPointer) {
        ++stats_.malformed_handed_out;
        ++null_malformed_;
        // Nothing is allocated or registered. The length claims bytes behind a null pointer: 4 for
        // the body "0.0".
        return {nullptr, body.size() + 1, body.size() + 1};
    }
    // Never a zero-byte allocation, so that every response has its own address.
    const std::size_t size = std::max<std::size_t>(body.size(), 1);
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t bytes = size;
    // A spare block is reused when it is large enough. `bytes` keeps its true size while the
    // capacity reports only what was asked: a 100-byte block serving 10 bytes says 10, yet can
    // serve 100 when it comes round again. If it is too small, its map node is still reused below.
    if (spare_held_ && spare_held_.mapped().bytes >= size) {
        storage = std::move(spare_held_.mapped().storage);
        bytes = spare_held_.mapped().bytes;
    } else {
        storage = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    }
    if (!body.empty()) std::memcpy(storage.get(), body.data(), body.size());
    abi::Buffer b{storage.get(), body.size(), size};
    // Only the announced numbers are changed, not the allocation. The body "0.0" has capacity 3
    // and gets length 4 here; the next kind puts both numbers one above the limit. Reading by them
    // would run off the block.
    if (malformed == Fault::Kind::LengthOverCapacity) b.len = b.capacity + 1;
    if (malformed == Fault::Kind::LengthOverLimit) b.len = b.capacity = RESPONSE_LIMIT + 1;
    malformed ? ++stats_.malformed_handed_out : ++stats_.handed_out;
    // Stores the numbers as announced, since those are what a correct free brings back.
    Handed h{b.len, b.capacity, std::move(storage), malformed.has_value(), false, bytes};
    if (spare_owner_) {
        // A node's key may be changed only while it is outside the map, so the extracted node gets
        // the new address and goes back in without an allocation. If the key is already present,
        // the value there is overwritten.
        spare_owner_.key() = b.ptr;
        spare_owner_.mapped() = this;
        auto r = registry().owners.insert(std::move(spare_owner_));
        if (!r.inserted) r.position->second = this;
    } else {
        registry().owners[b.ptr] = this;
    }
    if (spare_held_) {
        spare_held_.key() = b.ptr;
        spare_held_.mapped() = std::move(h);
        auto r = held_.insert(std::move(spare_held_));
        if (!r.inserted) r.position->second = std::move(r.node.mapped());
    } else {
        held_.insert_or_assign(b.ptr, std::move(h));
    }
    return b;
}

std::int32_t Engine::invoke(std::string_view method, std::string_view request, abi::Buffer &response) {
    // Held until the answer is logged, so system hooks and callbacks run under it and calls from
    // several threads are logged whole, one after another.
    std::lock_guard g(mutex_);
    last_engine = this;
    if (method == "Orvane.TerrainHeight") {
        ++terrain_queries_;
        // With no fault armed a plain query's answer is written straight into
        // the call log and handed out from there.
        if (faults_.empty())
            if (auto h = plain_height(request)) {
                const std::size_t at = call_text_.size();
                call_text_.append(method).append(request);
                json::append_f64(call_text_, *h);
                // What remains after taking off the earlier text, the method and the request is
                // the number just appended. hand_out copies it, so later growth of the log does
                // not matter.
                const std::size_t body = call_text_.size() - at - method.size() - request.size();
                response = hand_out(std::string_view(call_text_).substr(call_text_.size() - body), std::nullopt);
                calls_.push_back({at, method.size(), request.size(), body, 0, false});
                return 0;
            }
    }

    Answer a;
    std::optional<Fault::Kind> malformed;
    // A fault takes the place of the answer: the system behind the method does not run, so no
    // audicle or entity changes on a faulted call.
    if (auto fault = take_fault(method, request)) {
        switch (fault->kind) {
        case Fault::Kind::Status: a = {fault->status, fault->text}; break;
        case Fault::Kind::Body: a = {0, fault->text}; break;
        // The remaining kinds spoil the buffer, not the status. hand_out needs some body to start
        // from and gets a short number.
        default: a = {0, "0.0"}, malformed = fault->kind; break;
        }
    } else {
        a = answer(method, request);
    }
    response = hand_out(a.body, malformed);
    // The offset is read before the text is appended; swapping these two statements would make the
    // record point past its own text.
    calls_.push_back({call_text_.size(), method.size(), request.size(), a.body.size(), a.status, malformed.has_value()});
    call_text_.append(method).append(request).append(a.body);
    return a.status;
}

std::optional<Fault> Engine::take_fault(std::string_view method, std::string_view request) {
    std::optional<std::string> hook;
    bool hook_read = false;
    auto firing = faults_.end();
    // Every matching fault counts the call, so faults armed together keep
    // counting from the same moment; the first one due answers it.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->method != method) continue;
        if (it->hook) {
            // The request is parsed at most once, and only if some fault for this method names a
            // hook. An unreadable request leaves the hook empty, which matches no named one.
            if (!hook_read) {
                hook_read = true;
                if (auto v = json::parse(request))
                    if (auto *s = (*v)["hook"].as_string()) hook = *s;
            }
            if (hook != it->hook) continue;
        }
        // Counting goes on after a match. With faults armed together for calls 2 and 3, the first
        // answers call 2 and the second, having counted it too, answers call 3.
        if (++it->seen == it->nth && firing == faults_.end()) firing = it;
    }
    if (firing == faults_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the element. Each fault therefore fires once.
    Fault f = std::move(firing->fault);
    faults_.erase(firing);
    return f;
}

Engine::Answer Engine::answer(std::string_view method, std::string_view request) {
    if (method == "Orvane.TerrainHeight") return terrain_height(request);
    if (method == "Orvane.Trace") return trace(request);
    if (method == "Orvane.Invoke") return engine_system(request);
    return {1, "unknown Orvane method " + std::string(method)};
}

// A world build asks tens of thousands of heights: a plain [x, y, z] is read
// directly, anything else by the JSON reader for its words.
std::optional<double> Engine::plain_height(std::string_view request) {
    double xyz[3];
    if (!json::plain_f64_array(request, xyz)) return std::nullopt;
    return terrain_(Vec3{xyz[0], xyz[1], xyz[2]});
}

Engine::Answer Engine::terrain_height(std::string_view request) {
    // Still needed although invoke tries the same thing first: that shortcut is skipped while any
    // fault is armed, even one for another method.
    if (auto h = plain_height(request)) {
        Answer a{0, {}};
        json::append_f64(a.body, *h);
        return a;
    }
    auto v = json::parse(request);
    if (!v) return {1, "Orvane.TerrainHeight request: " + v.error()};
    auto d = read_vec(*v);
    if (!d) return {1, "Orvane.TerrainHeight direction: " + d.error()};
    return {0, json::to_string(JsonValue(terrain_(*d)))};
}

Engine::Answer Engine::trace(std::string_view request) {
    auto v = json::parse(request);
    if (!v) return {1, "Orvane.Trace request: " + v.error()};
    auto pos = read_vec((*v)["position"]);
    if (!pos) return {1, "Orvane.Trace position: " + pos.error()};
    auto dir = read_vec((*v)["direction"]);
    if (!dir) return {1, "Orvane.Trace direction: " + dir.error()};
    auto dist = json::read_f64((*v)["distance"]);
    if (!dist) return {1, "Orvane.Trace distance: " + dist.error()};
    std::optional<Hit> hit;
    if (tracer_) hit = tracer_(*pos, *dir, *dist);
    // No tracer and no hit look the same to the caller: status 0 with a null body. Status 1 is
    // kept for requests that cannot be read.
    if (!hit) return {0, "null"};
    json::Object o;
    o.set("distance", JsonValue(hit->distance));
    o.set("normal", vec_json(hit->normal));
    o.set("position", vec_json(hit->position));
    return {0, json::to_string(JsonValue(std::move(o)))};
}

Engine::Answer Engine::engine_system(std::string_view request) {
    auto v = json::parse(request);
    if (!v) return {1, "Orvane.Invoke request: " + v.error()};
    if (!v->is_object()) return {1, "Orvane.Invoke request must be an object"};
    Envelope e;
    const JsonValue &audicle = (*v)["audicle"];
    // Absent or null means the call belongs to no audicle. Anything else must be an unsigned
    // integer, so a bad handle is refused here instead of being treated as none.
    if (!audicle.is_null()) {
        e.audicle = audicle.as_u64();
        if (!e.audicle) return {1, "Orvane.Invoke audicle must be an unsigned integer or null"};
    }
    const std::string *hook = (*v)["hook"].as_string();
    if (hook == nullptr) return {1, "Orvane.Invoke needs a hook name"};
    e.hook = *hook;
    e.input = (*v)["input"];
    auto it = systems_.find(e.hook);
    if (it == systems_.end()) return {1, "unknown engine system hook " + e.hook};
    // The hook runs with mutex_ held. Its error text becomes the body of a status 1 answer.
    auto result = it->second(e);
    if (!result) return {1, result.error()};
    return {0, json::to_string(*result)};
}

// --- Engine systems.

void Engine::install_systems() {
    systems_["AudicleSystem.Create"] = [this](const Envelope &) {
        const std::uint64_t id = next_audicle_++;
        // The hooks here change an audicle's state but do not erase it, so a cancelled id stays
        // known and is told apart from one that never existed.
        audicles_[id] = AudicleState::Created;
        return object1("audicle", JsonValue(id));
    };

    using S = AudicleState;
    // Each transition: the states it accepts and the state it leaves. Ready
    // and Go refuse as "not ready" / "already <state>", Resume and Finish as
    // "not running"; a cancelled audicle refuses everything.
    struct Step {
        const char *hook;
        std::vector<S> from;
        S to;
        bool needs_running;
    };
    const Step steps[] = {
        {"AudicleSystem.Ready", {S::Created}, S::Ready, false},
        {"AudicleSystem.Go", {S::Ready}, S::Running, false},
        {"AudicleSystem.Resume", {S::Running, S::Finished}, S::Running, true},
        {"AudicleSystem.Finish", {S::Running}, S::Finished, true},
        {"AudicleSystem.Cancel", {S::Created, S::Ready, S::Running, S::Finished}, S::Cancelled, false},
    };
    for (const Step &step : steps) {
        std::string hook = step.hook;
        // Hook and step are captured by value, because the table is local and gone by the time the
        // handler runs.
        systems_[hook] = [this, hook, step](const Envelope &e) -> std::expected<JsonValue, std::string> {
            auto id = handle_id(e.input);
            if (!id) return std::unexpected(hook + " needs an audicle handle");
            auto it = audicles_.find(*id);
            const std::string name = "audicle " + std::to_string(*id);
            if (it == audicles_.end()) return std::unexpected("unknown " + name);
            const S now = it->second;
            if (std::find(step.from.begin(), step.from.end(), now) == step.from.end()) {
                // The order of these tests picks the message. Cancelled comes first so that it
                // wins for every hook. Finish on a ready audicle then says "not running", Go on a
                // created one "not ready", and Go on a finished one "already finished".
                if (now == S::Cancelled) return std::unexpected(name + " is cancelled");
                if (step.needs_running) return std::unexpected(name + " is not running");
                if (now == S::Created) return std::unexpected(name + " is not ready");
                return std::unexpected(name + " is already " + std::string(state_name(now)));
            }
            it->second = step.to;
            return JsonValue();
        };
    }

    systems_["EntitySystem.Create"] = [this](const Envelope &e) {
        const std::uint64_t id = next_entity_++;
        // The whole input is kept as the entity's description, without checks, along with the
        // audicle that asked for it, if there was one.
        entities_[id] = Entity{id, e.input, e.audicle};
        return object1("entity", JsonValue(id));
    };
    systems_["EntitySystem.Remove"] = [this](const Envelope &e) -> std::expected<JsonValue, std::string> {
        auto id = e.input["entity"].as_u64();
        if (!id) return std::unexpected("EntitySystem.Remove needs an entity id");
        // erase reports how many entries went, so removing the same entity twice is an error the
        // second time.
        if (entities_.erase(*id) == 0) return std::unexpected("unknown entity " + std::to_string(*id));
        return JsonValue();
    };

    systems_["WaterSystem.Sample"] = [this](const Envelope &e) -> std::expected<JsonValue, std::string> {
        auto p = read_vec(e.input["position"]);
        if (!p) return std::unexpected("WaterSystem.Sample position: " + p.error());
        return object1("occupied", JsonValue(water_(*p)));
    };
    systems_["CaveSystem.Sample"] = [this](const Envelope &e) -> std::expected<JsonValue, std::string> {
        auto p = read_vec(e.input["position"]);
        if (!p) return std::unexpected("CaveSystem.Sample position: " + p.error());
        // The edits are passed on as they came, even when missing; judging them is left to the
        // callback. Only the position is checked here.
        const CaveSample s = cave_(e.input["edits"], *p);
        json::Object o;
        o.set("normal", vec_json(s.normal));
        o.set("signed_distance", JsonValue(s.signed_distance));
        return JsonValue(std::move(o));
    };
    // The callback is asked anew on each call and the input is ignored, so an answer reflects the
    // edits at that moment.
    systems_["PlanetSurfaceSystem.Frame"] = [this](const Envelope &) { return object1("edits", planet_edits_()); };
}

}  // namespace standin
