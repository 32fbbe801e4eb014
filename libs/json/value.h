// JsonValue: the module's JSON data model. Numbers keep their kind (unsigned,
// signed, 64-bit float); objects are maps kept in ascending byte order of their
// keys, which is also the order the writer emits them in.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vandrels::json {

// The containers hold JsonValue, which is defined after them; Object's
// members are pairs, which need it complete, so Object comes last.
class JsonValue;
class Object;
using Array = std::vector<JsonValue>;

// Numbers of one type in one malloc block that grows through realloc, which
// for big blocks remaps pages: a mesh of millions of numbers never exists
// twice in memory while it grows.
template <class T>
class FlatNumbers {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    FlatNumbers() noexcept = default;
    FlatNumbers(const FlatNumbers &o) { append(o.data_, o.size_); }
    FlatNumbers(FlatNumbers &&o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
    FlatNumbers &operator=(FlatNumbers o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
        return *this;
    }
    ~FlatNumbers() { std::free(data_); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const T> view() const noexcept { return {data_, size_}; }
    const T &operator[](std::size_t i) const noexcept { return data_[i]; }
    void push_back(T v) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = v;
    }
    // Grows to n elements, the new ones `fill`.
    void resize(std::size_t n, T fill) {
        if (n > capacity_) grow(n);
        for (std::size_t i = size_; i < n; ++i) data_[i] = fill;
        size_ = n;
    }
    void append(const T *p, std::size_t n) {
        if (n == 0) return;
        std::memcpy(extend(n), p, n * sizeof(T));
    }
    // Grows by n elements left for the caller to write; returns the first.
    T *extend(std::size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        T *first = data_ + size_;
        size_ += n;
        return first;
    }

    friend bool operator==(const FlatNumbers &a, const FlatNumbers &b) noexcept {
        return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_ * sizeof(T)) == 0);
    }

private:
    void grow(std::size_t need) {
        std::size_t next = capacity_ < 64 ? 64 : capacity_ * 2;
        if (next < need) next = need;
        void *p = std::realloc(data_, next * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<T *>(p);
        capacity_ = next;
    }
    T *data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// An array of fixed-width number records held flat, as the reader can store a
// big mesh or triangle list: as a tree every record costs a vector and a node
// per number, several times the numbers themselves. Each number remembers
// whether it was an integer, so that it reads and writes exactly as the tree
// would; integers are only held here when a double represents them exactly.
//
// Narrow records (a mesh, whose numbers are only ever taken as 32-bit
// floats) hold each number narrowed to a float, half the room: they read as
// the tree does through the 32-bit readers, and widened everywhere else (a
// number beyond the float range as the largest double, which narrows to the
// same infinity).
class Records {
public:
    // Integers in -2^53..2^53, which a double holds exactly.
    static constexpr double MAX_EXACT_INTEGER = 9007199254740992.0;
    // Integers in -2^24..2^24, which a float holds exactly.
    static constexpr double MAX_EXACT_NARROW_INTEGER = 16777216.0;
    static constexpr std::size_t MAX_RECORD_WIDTH = 16;

    Records() = default;  // width 0, no records
    explicit Records(std::size_t width, bool narrow = false) : width_(width), narrow_(narrow) {}

    std::size_t width() const noexcept { return width_; }
    bool narrow() const noexcept { return narrow_; }
    std::size_t count() const noexcept { return narrow_ ? floats_.size() : numbers_.size(); }
    std::size_t size() const noexcept { return width_ ? count() / width_ : 0; }
    bool empty() const noexcept { return count() == 0; }
    // All records' numbers in order, integers converted: as doubles (empty
    // for narrow records) or as floats (empty unless narrow).
    std::span<const double> numbers() const noexcept { return numbers_.view(); }
    std::span<const float> floats() const noexcept { return floats_.view(); }
    // Number i, widened to a double.
    double at(std::size_t i) const noexcept { return narrow_ ? static_cast<double>(floats_[i]) : numbers_[i]; }
    // Whether number i was an integer (then unsigned when not negative).
    bool is_integer(std::size_t i) const noexcept { return !integers_.empty() && integers_[i] != 0; }
    bool has_integers() const noexcept { return !integers_.empty(); }

    // Appends one record of width() numbers; false, leaving the records as
    // they were, when an element is not a number or is an integer too large
    // to hold exactly.
    bool append(std::span<const JsonValue> record);
    // The same for numbers already read: doubles, each flagged as an integer
    // or not (integers given as their exact double).
    bool append(std::span<const double> record, std::span<const bool> integers);
    // The same for exactly width() numbers (at most MAX_RECORD_WIDTH) with
    // their flags as bytes, `any` telling whether one is set: the reader's
    // hot path, inline. With N, width() is N and the loops are unrolled.
    template <std::size_t N = 0>
    bool append(const double *record, const std::uint8_t *integers, bool any) {
        const std::size_t width = N != 0 ? N : width_;
        if (any) {
            const double limit = narrow_ ? MAX_EXACT_NARROW_INTEGER : MAX_EXACT_INTEGER;
            for (std::size_t k = 0; k < width; ++k)
                if (integers[k] && !(std::fabs(record[k]) <= limit)) return false;
        }
        // Element by element: a record is too short for memcpy to pay.
        if (any || !integers_.empty()) {
            integers_.resize(count(), 0);
            std::uint8_t *flags = integers_.extend(width);
            for (std::size_t k = 0; k < width; ++k) flags[k] = integers[k];
        }
        if (narrow_) {
            float *out = floats_.extend(width);
            for (std::size_t k = 0; k < width; ++k) out[k] = static_cast<float>(record[k]);
        } else {
            double *out = numbers_.extend(width);
            for (std::size_t k = 0; k < width; ++k) out[k] = record[k];
        }
        return true;
    }
    // Number i / record r as the tree holds it.
    JsonValue number(std::size_t i) const;
    JsonValue record(std::size_t r) const;
    // The same records as an ordinary array of arrays.
    Array to_array() const;

    friend bool operator==(const Records &, const Records &) = default;

private:
    std::size_t width_ = 0;
    bool narrow_ = false;
    FlatNumbers<double> numbers_;
    FlatNumbers<float> floats_;
    FlatNumbers<std::uint8_t> integers_;  // empty while every number is a float
};

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

class JsonValue {
public:
    JsonValue() noexcept = default;  // null
    JsonValue(std::nullptr_t) noexcept {}
    JsonValue(bool b) noexcept : kind_(Kind::Bool) { b_ = b; }
    // Integers: a non-negative value is stored as Unsigned, a negative one as
    // Signed, whatever the C++ type, so that equal numbers compare equal.
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    JsonValue(T v) noexcept {
        if constexpr (std::is_signed_v<T>) {
            if (v < 0) {
                set_signed(static_cast<std::int64_t>(v));
                return;
            }
        }
        set_unsigned(static_cast<std::uint64_t>(v));
    }
    // A non-finite double is stored as null.
    JsonValue(double d) noexcept {
        if (std::isfinite(d)) {
            kind_ = Kind::Float;
            d_ = d;
        }
    }
    // Widened to 64 bits first (0.34f is stored as 0.3400000035762787).
    JsonValue(float f) noexcept : JsonValue(static_cast<double>(f)) {}
    JsonValue(std::string s);
    JsonValue(std::string_view s) : JsonValue(std::string(s)) {}
    JsonValue(const char *s) : JsonValue(std::string(s)) {}
    JsonValue(Array a);
    JsonValue(Object o);
    // An array kept packed: kind() is Array, but as_array() is null and
    // at() finds nothing; read it through as_records() or the typed readers.
    JsonValue(Records r);

    JsonValue(const JsonValue &);
    JsonValue(JsonValue &&other) noexcept : kind_(other.kind_), packed_(other.packed_), u_(other.u_) {
        other.kind_ = Kind::Null;
        other.packed_ = false;
    }
    JsonValue &operator=(const JsonValue &);
    JsonValue &operator=(JsonValue &&) noexcept;
    ~JsonValue() {
        if (owns_heap()) destroy();
    }

    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::Null; }
    bool is_bool() const noexcept { return kind_ == Kind::Bool; }
    bool is_integer() const noexcept { return kind_ == Kind::Unsigned || kind_ == Kind::Signed; }
    bool is_number() const noexcept { return is_integer() || kind_ == Kind::Float; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_array() const noexcept { return kind_ == Kind::Array; }
    bool is_object() const noexcept { return kind_ == Kind::Object; }
    bool is_true() const noexcept { return kind_ == Kind::Bool && b_; }

    // Exact accessors: empty when the value is not of that kind.
    std::optional<bool> as_bool() const noexcept;
    std::optional<std::uint64_t> as_u64() const noexcept;  // any integer in 0..2^64-1
    std::optional<std::int64_t> as_i64() const noexcept;   // any integer in int64 range
    // Any number, integers converted to the nearest double.
    std::optional<double> as_f64() const noexcept;
    const std::string *as_string() const noexcept;
    // Null for a packed array as well as for any other kind.
    const Array *as_array() const noexcept;
    Array *as_array() noexcept;
    // The records of a packed array, null otherwise.
    const Records *as_records() const noexcept;
    const Object *as_object() const noexcept;
    Object *as_object() noexcept;

    // Member lookup: the member when this is an object that has it, null
    // otherwise (also when this is not an object).
    const JsonValue &operator[](std::string_view key) const noexcept;
    // Element lookup: the element when this is an array long enough, null
    // otherwise (always for a packed array, whose elements are not nodes).
    const JsonValue &at(std::size_t index) const noexcept;

    // The stored double of a Float value (unchecked kind).
    double raw_f64() const noexcept { return d_; }

    friend bool operator==(const JsonValue &, const JsonValue &);

    static const JsonValue &null_ref() noexcept;

private:
    void set_unsigned(std::uint64_t v) noexcept { kind_ = Kind::Unsigned; u_ = v; }
    void set_signed(std::int64_t v) noexcept { kind_ = Kind::Signed; i_ = v; }
    // Moves, destruction and scalars stay inline: documents are mostly numbers.
    bool owns_heap() const noexcept { return kind_ >= Kind::String; }
    void destroy() noexcept;
    void copy_from(const JsonValue &);

    Kind kind_ = Kind::Null;
    bool packed_ = false;  // an Array whose payload is r_
    union {
        bool b_;
        std::uint64_t u_ = 0;  // moves copy the whole payload as these bits
        std::int64_t i_;
        double d_;
        std::string *s_;
        Array *a_;
        Records *r_;
        Object *o_;
    };
};

// Members in ascending byte order of the key (unsigned byte comparison).
// Inserting a key that exists replaces its value, so a later duplicate key in a
// document wins.
class Object {
public:
    using Member = std::pair<std::string, JsonValue>;

    Object() = default;
    // Takes members in any order; of members sharing a key the last one wins,
    // as in a document.
    static Object from_members(std::vector<Member> members);

    // The member's value, or null when absent.
    const JsonValue *find(std::string_view key) const;
    JsonValue *find(std::string_view key);
    // Inserts or replaces; returns the stored value.
    JsonValue &set(std::string key, JsonValue value);
    bool erase(std::string_view key);
    void reserve(std::size_t n) { members_.reserve(n); }

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    auto begin() const { return members_.begin(); }
    auto end() const { return members_.end(); }
    auto begin() { return members_.begin(); }
    auto end() { return members_.end(); }

    friend bool operator==(const Object &, const Object &);

private:
    std::vector<Member> members_;
};

// Human-readable name of a value's kind, as used in mismatch descriptions:
// "null", "boolean", "integer", "floating point", "string", "array", "object".
std::string_view kind_name(const JsonValue &v) noexcept;

}  // namespace vandrels::json
