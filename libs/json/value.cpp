/*
 * Holds JSON as a tagged value: kind_, together with packed_ for arrays, tells which member is
 * live, and strings, arrays and objects sit in heap blocks that the value owns. An Object is one
 * vector of members sorted by key bytes with no key twice; its binary searches rely on that, so
 * whatever changes the members must keep it. Records holds an array of equal-width number rows in
 * flat form and rebuilds ordinary values on request, which is also how a packed array is compared
 * with a tree. A packed array has no element nodes, so code that walks elements must ask
 * as_records() as well as as_array().
 */
#include "json/value.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vandrels::json {

namespace {

// std::string_view compares through char_traits<char>, which orders bytes as
// unsigned char: exactly the key order of the data model.
bool key_less(const Object::Member &m, std::string_view key) { return std::string_view(m.first) < key; }

}  // namespace

// --- Object ------------------------------------------------------------------

Object Object::from_members(std::vector<Member> members) {
    Object o;
    auto by_key = [](const Member &a, const Member &b) { return std::string_view(a.first) < std::string_view(b.first); };
    // Documents written by this module are already in order; only check.
    bool ordered = true;
    // The comparison is strict, so two equal neighbours also count as out of order and reach the
    // pass below that drops duplicates.
    for (std::size_t i = 1; i < members.size() && ordered; ++i)
        ordered = by_key(members[i - 1], members[i]);
    if (!ordered) {
        // Stable, so that among equal keys the document order survives and the
        // last of each run is the one to keep.
        std::stable_sort(members.begin(), members.end(), by_key);
        std::size_t w = 0;
        // Keeps the last of each run of equal keys. With b=1, a=2, b=3 the sort gives a=2, b=1,
        // b=3; b=1 is skipped, b=3 moves into slot 1, w ends at 2 and the tail is erased.
        for (std::size_t r = 0; r < members.size(); ++r) {
            if (r + 1 < members.size() && members[r].first == members[r + 1].first) continue;
            if (w != r) members[w] = std::move(members[r]);
            ++w;
        }
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(w), members.end());
    }
    o.members_ = std::move(members);
    return o;
}

const JsonValue *Object::find(std::string_view key) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
    // lower_bound gives the first key not less than the one sought, which may be a larger key or
    // the end, so equality still has to be tested.
    if (it == members_.end() || it->first != key) return nullptr;
    return &it->second;
}

JsonValue *Object::find(std::string_view key) {
    return const_cast<JsonValue *>(static_cast<const Object *>(this)->find(key));
}

JsonValue &Object::set(std::string key, JsonValue value) {
    auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
    if (it != members_.end() && it->first == key) {
        it->second = std::move(value);
        return it->second;
    }
    // Inserting at the position found keeps the keys sorted. It may shift or reallocate the
    // members, so pointers from find() and references from earlier set() calls do not survive it.
    return members_.emplace(it, std::move(key), std::move(value))->second;
}

bool Object::erase(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
    if (it == members_.end() || it->first != key) return false;
    members_.erase(it);
    return true;
}

bool operator==(const Object &a, const Object &b) { return a.members_ == b.members_; }

// --- Records -------------------------------------------------------------------

bool Records::append(std::span<const JsonValue> record) {
    // The width limit protects the fixed stack buffers below. Every check comes before the final
    // append, so a refused record adds nothing.
    if (width_ == 0 || record.size() != width_ || width_ > MAX_RECORD_WIDTH) return false;
    double numbers[MAX_RECORD_WIDTH];
    bool integers[MAX_RECORD_WIDTH];
    for (std::size_t k = 0; k < width_; ++k) {
        const JsonValue &e = record[k];
        if (e.kind() != Kind::Float && !e.is_integer()) return false;
        integers[k] = e.is_integer();
        // A value without as_u64() is a negative integer here, so as_i64() can be dereferenced.
        // The bound exists because a double cannot hold every larger integer: 2^53 + 1 would come
        // back as 2^53.
        if (integers[k] && !e.as_u64() && *e.as_i64() < -static_cast<std::int64_t>(MAX_EXACT_INTEGER)) return false;
        if (integers[k] && e.as_u64() && *e.as_u64() > static_cast<std::uint64_t>(MAX_EXACT_INTEGER)) return false;
        numbers[k] = *e.as_f64();
    }
    return append(std::span<const double>(numbers, width_), std::span<const bool>(integers, width_));
}

bool Records::append(std::span<const double> record, std::span<const bool> integers) {
    if (width_ == 0 || record.size() != width_ || integers.size() != width_ || width_ > MAX_RECORD_WIDTH) return false;
    std::uint8_t flags[MAX_RECORD_WIDTH];
    bool any = false;
    for (std::size_t k = 0; k < width_; ++k) {
        flags[k] = integers[k];
        any |= integers[k];
    }
    return append(record.data(), flags, any);
}

JsonValue Records::number(std::size_t i) const {
    const double d = at(i);
    // A narrowed number beyond the float range is infinite, which a value
    // cannot hold: the largest double stands for it, as it narrows to the
    // same infinity.
    if (std::isinf(d)) return JsonValue(std::copysign(std::numeric_limits<double>::max(), d));
    // Tested after the infinity case, since casting an infinite double to an integer is undefined.
    // The flag restores the kind: a stored 3.0 comes back as unsigned 3 with it and as the float
    // 3.0 without, and those two do not compare equal.
    if (!is_integer(i)) return JsonValue(d);
    // Only negative numbers may become Signed, the rule as_u64() relies on; a zero of either sign
    // becomes unsigned 0.
    if (d < 0) return JsonValue(static_cast<std::int64_t>(d));
    return JsonValue(static_cast<std::uint64_t>(d));
}

JsonValue Records::record(std::size_t r) const {
    Array a;
    a.reserve(width_);
    // Flat indices: with width 7, record 2 covers numbers 14 to 20. The caller must keep r below
    // size().
    for (std::size_t i = r * width_; i < (r + 1) * width_; ++i) a.push_back(number(i));
    return JsonValue(std::move(a));
}

Array Records::to_array() const {
    Array a;
    a.reserve(size());
    for (std::size_t r = 0; r < size(); ++r) a.push_back(record(r));
    return a;
}

namespace {

// A packed and a tree array hold the same when every record matches element
// for element, number kinds included.
bool same_elements(const Records &packed, const Array &tree) {
    if (packed.size() != tree.size()) return false;
    const std::size_t w = packed.width();
    for (std::size_t r = 0; r < tree.size(); ++r) {
        const Array *rec = tree[r].as_array();
        if (rec == nullptr || rec->size() != w) return false;
        // number() builds the value that a tree would hold, so kinds are compared along with
        // amounts.
        for (std::size_t k = 0; k < w; ++k)
            if (!((*rec)[k] == packed.number(r * w + k))) return false;
    }
    return true;
}

}  // namespace

// --- JsonValue -----------------------------------------------------------------

JsonValue::JsonValue(Records r) : kind_(Kind::Array), packed_(true), r_(new Records(std::move(r))) {}

JsonValue::JsonValue(std::string s) : kind_(Kind::String), s_(new std::string(std::move(s))) {}
JsonValue::JsonValue(Array a) : kind_(Kind::Array), a_(new Array(std::move(a))) {}
JsonValue::JsonValue(Object o) : kind_(Kind::Object), o_(new Object(std::move(o))) {}

JsonValue::JsonValue(const JsonValue &other) { copy_from(other); }

JsonValue &JsonValue::operator=(const JsonValue &other) {
    if (this != &other) {
        JsonValue copy(other);  // a throwing copy leaves *this untouched
        *this = std::move(copy);
    }
    return *this;
}

JsonValue &JsonValue::operator=(JsonValue &&other) noexcept {
    if (this != &other) {
        // `other` may live inside this value (v = std::move(v.at(0))): take it
        // before releasing what this value owns.
        Kind k = other.kind_;
        bool packed = other.packed_;
        // Carries whichever member is live, number or pointer, as raw bits.
        std::uint64_t bits = other.u_;
        // other must be emptied before destroy(): if it lives inside this value it is destroyed
        // there, and would otherwise delete the block just taken. After destroy() other may no
        // longer exist and must not be touched.
        other.kind_ = Kind::Null;
        other.packed_ = false;
        destroy();
        kind_ = k;
        packed_ = packed;
        u_ = bits;
    }
    return *this;
}

void JsonValue::destroy() noexcept {
    switch (kind_) {
    case Kind::String: delete s_; break;
    case Kind::Array:
        if (packed_)
            delete r_;
        else
            delete a_;
        break;
    case Kind::Object: delete o_; break;
    default: break;
    }
    // Back to Null, so a second call frees nothing.
    kind_ = Kind::Null;
    packed_ = false;
}

// A deep copy into a value that owns nothing, as the old pointer is overwritten without being
// freed. The tags are set last, so they never claim a block whose allocation threw.
void JsonValue::copy_from(const JsonValue &other) {
    switch (other.kind_) {
    case Kind::String: s_ = new std::string(*other.s_); break;
    case Kind::Array:
        if (other.packed_)
            r_ = new Records(*other.r_);
        else
            a_ = new Array(*other.a_);
        break;
    case Kind::Object: o_ = new Object(*other.o_); break;
    default: u_ = other.u_; break;
    }
    kind_ = other.kind_;
    packed_ = other.packed_;
}

std::optional<bool> JsonValue::as_bool() const noexcept {
    if (kind_ != Kind::Bool) return std::nullopt;
    return b_;
}

std::optional<std::uint64_t> JsonValue::as_u64() const noexcept {
    // Signed values are negative by construction.
    if (kind_ != Kind::Unsigned) return std::nullopt;
    return u_;
}

std::optional<std::int64_t> JsonValue::as_i64() const noexcept {
    if (kind_ == Kind::Signed) return i_;
    // Unsigned values above INT64_MAX, from 9223372036854775808 on, have no signed form and give
    // nothing.
    if (kind_ == Kind::Unsigned && u_ <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u_);
    return std::nullopt;
}

// Integers beyond 2^53 may round: 9007199254740993 reads as 9007199254740992. Callers that need
// every digit use as_u64() or as_i64().
std::optional<double> JsonValue::as_f64() const noexcept {
    switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Signed: return static_cast<double>(i_);
    case Kind::Float: return d_;
    default: return std::nullopt;
    }
}

const std::string *JsonValue::as_string() const noexcept { return kind_ == Kind::String ? s_ : nullptr; }
const Array *JsonValue::as_array() const noexcept { return kind_ == Kind::Array && !packed_ ? a_ : nullptr; }
Array *JsonValue::as_array() noexcept { return kind_ == Kind::Array && !packed_ ? a_ : nullptr; }
const Records *JsonValue::as_records() const noexcept { return kind_ == Kind::Array && packed_ ? r_ : nullptr; }
const Object *JsonValue::as_object() const noexcept { return kind_ == Kind::Object ? o_ : nullptr; }
Object *JsonValue::as_object() noexcept { return kind_ == Kind::Object ? o_ : nullptr; }

// A miss yields a null value, not an error, so lookups can be chained through absent members. A
// missing member and one that holds null look the same here; Object::find tells them apart.
const JsonValue &JsonValue::operator[](std::string_view key) const noexcept {
    if (kind_ != Kind::Object) return null_ref();
    const JsonValue *v = o_->find(key);
    return v ? *v : null_ref();
}

const JsonValue &JsonValue::at(std::size_t index) const noexcept {
    if (kind_ != Kind::Array || packed_ || index >= a_->size()) return null_ref();
    return (*a_)[index];
}

const JsonValue &JsonValue::null_ref() noexcept {
    // One shared constant, so the reference handed out for a miss outlives the value that was
    // asked.
    static const JsonValue null{};
    return null;
}

bool operator==(const JsonValue &a, const JsonValue &b) {
    // Kinds must match first, so the integer 1 and the float 1.0 differ.
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.b_ == b.b_;
    case Kind::Unsigned: return a.u_ == b.u_;
    case Kind::Signed: return a.i_ == b.i_;
    case Kind::Float: return a.d_ == b.d_;
    case Kind::String: return *a.s_ == *b.s_;
    case Kind::Array:
        if (a.packed_ && b.packed_) return *a.r_ == *b.r_;
        // Packing is only a storage form: a mixed pair is compared element by element, with the
        // packed side passed first whichever operand it was.
        if (a.packed_) return same_elements(*a.r_, *b.a_);
        if (b.packed_) return same_elements(*b.r_, *a.a_);
        return *a.a_ == *b.a_;
    case Kind::Object: return *a.o_ == *b.o_;
    }
    return false;
}

std::string_view kind_name(const JsonValue &v) noexcept {
    switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    // Both integer kinds share one name, so mismatch texts do not depend on the sign.
    case Kind::Unsigned:
    case Kind::Signed: return "integer";
    case Kind::Float: return "floating point";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    }
    return "null";
}

}  // namespace vandrels::json
