// Output text in one malloc block that can be handed over as it is.
//
// Hook results reach the engine as a buffer the module allocated; large ones
// (a world's scene packet is about 100 MB) are written straight into such a
// block and given away without a copy. Growth goes through realloc, which
// for large blocks remaps pages instead of copying them, so the text never
// exists twice in memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vandrels::json {

class Text {
public:
    Text() noexcept = default;
    explicit Text(std::string_view s) { append(s.data(), s.size()); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    Text(Text &&o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
    Text &operator=(Text &&o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            capacity_ = std::exchange(o.capacity_, 0);
        }
        return *this;
    }
    ~Text() { std::free(data_); }
    // An empty text over a malloc block of `capacity` bytes, which it then
    // owns.
    static Text adopt(char *block, std::size_t capacity) noexcept {
        Text t;
        t.data_ = block;
        t.capacity_ = block ? capacity : 0;
        return t;
    }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    char *data() noexcept { return data_; }
    const char *data() const noexcept { return data_; }
    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    char back() const noexcept { return data_[size_ - 1]; }

    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        void *p = std::realloc(data_, n);
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<char *>(p);
        capacity_ = n;
    }
    void push_back(char c) {
        if (size_ == capacity_) reserve(grown(size_ + 1));
        data_[size_++] = c;
    }
    void append(const char *s, std::size_t n) {
        if (n == 0) return;
        if (size_ + n > capacity_) reserve(grown(size_ + n));
        std::memcpy(data_ + size_, s, n);
        size_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    Text &operator+=(std::string_view s) {
        append(s);
        return *this;
    }
    Text &operator+=(char c) {
        push_back(c);
        return *this;
    }
    // As std::string's: `op(data, n)` writes up to n bytes and returns the new
    // size.
    template <class Op>
    void resize_and_overwrite(std::size_t n, Op op) {
        if (n > capacity_) reserve(grown(n));
        size_ = static_cast<std::size_t>(op(data_, n));
    }
    void clear() noexcept { size_ = 0; }

    // Gives the block away: the caller frees it with std::free.
    struct Released {
        char *data;
        std::size_t size, capacity;
    };
    Released release() noexcept {
        Released r{data_, size_, capacity_};
        data_ = nullptr, size_ = capacity_ = 0;
        return r;
    }

    friend bool operator==(const Text &a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Text &a, const Text &b) noexcept { return a.view() == b.view(); }
    friend std::ostream &operator<<(std::ostream &os, const Text &t) { return os << t.view(); }

private:
    std::size_t grown(std::size_t need) const noexcept {
        std::size_t next = capacity_ < 64 ? 64 : capacity_ * 2;
        return next < need ? need : next;
    }
    char *data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace vandrels::json
