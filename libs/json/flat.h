// Reading a hook's input document straight from its text: arrays of number
// records go into flat float storage as they are read, with no tree and no
// node per number; everything else is read as values by the full reader.
//
// The reader is for the common, well-formed shape only. It answers false
// (and the caller reads the whole text with parse instead) whenever the text
// is anything else: a syntax fault, a number the full reader would refuse or
// round differently, a key with an escape, a member named twice. So a text
// it takes reads exactly as parse and the typed readers read it, and a text
// it refuses gets parse's verdict and words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace vandrels::json {

class FlatReader {
public:
    explicit FlatReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // An object being read: its members so far.
    struct Object {
        std::size_t members = 0;
        bool closed = false;
        std::vector<std::string_view> keys;  // for refusing a key named twice
    };
    // '{' opening an object; then, member by member, next_key gives each
    // key in turn (true) or finds the '}' (false, with o.closed then true).
    bool begin_object(Object &o);
    bool next_key(Object &o, std::string_view &key);

    // A member's value: records of `width` numbers each, every number
    // narrowed to a 32-bit float as read_f32_records narrows it, appended to
    // out; or only counted (each number still checked as parse checks it).
    bool f32_records(std::size_t width, std::vector<float> &out);
    bool count_records(std::size_t width, std::size_t &count);
    // Any other value, read by parse.
    bool value(JsonValue &out);

    // After the document's last member: its end, and nothing but white
    // space after it.
    bool finish(const Object &document);

private:
    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool take(char c) {
        space();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    template <class Number>
    bool records(std::size_t width, Number &&number);
    bool number(double &out);
    bool skip_number();

    const char *p_, *end_;
};

}  // namespace vandrels::json
