// Length-prefixed strings with a fixed maximum, as the programs' records and
// tables hold them.  Storing a longer value cuts it to the maximum.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pel::rt {

template <size_t N>
class PString {
    static_assert(N >= 1 && N <= 255, "a length byte holds at most 255");

public:
    static constexpr size_t kMax = N;

    constexpr PString() = default;
    PString(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose, like the stores it models
    PString(const char* s) { assign(std::string_view(s)); }
    template <size_t M>
    PString(const PString<M>& o) { assign(o.view()); }

    PString& operator=(std::string_view s) { assign(s); return *this; }
    PString& operator=(const char* s) { assign(std::string_view(s)); return *this; }
    template <size_t M>
    PString& operator=(const PString<M>& o) { assign(o.view()); return *this; }

    void assign(std::string_view s) {
        len_ = uint8_t(std::min(s.size(), N));
        if (len_) std::memmove(s_, s.data(), len_);
    }
    void clear() { len_ = 0; }

    // Appends as much of s as fits.
    PString& operator+=(std::string_view s) {
        size_t n = std::min(s.size(), N - len_);
        if (n) std::memmove(s_ + len_, s.data(), n);
        len_ = uint8_t(len_ + n);
        return *this;
    }
    PString& operator+=(char c) {
        if (len_ < N) s_[len_++] = c;
        return *this;
    }
    template <size_t M>
    PString& operator+=(const PString<M>& o) { return *this += o.view(); }

    size_t size() const { return len_; }
    size_t length() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool full() const { return len_ == N; }
    char operator[](size_t i) const { return s_[i]; }
    char& operator[](size_t i) { return s_[i]; }
    char back() const { return s_[len_ - 1]; }
    const char* data() const { return s_; }

    std::string_view view() const { return std::string_view(s_, len_); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }

    // Characters [pos, pos+n) (0-based), clipped to the string.
    std::string_view sub(size_t pos, size_t n = std::string_view::npos) const {
        if (pos >= len_) return {};
        return view().substr(pos, n);
    }
    // Removes n characters from the front.
    void dropFront(size_t n) {
        n = std::min(n, size_t(len_));
        if (len_ > n) std::memmove(s_, s_ + n, len_ - n);
        len_ = uint8_t(len_ - n);
    }
    void truncate(size_t n) {
        if (n < len_) len_ = uint8_t(n);
    }

    // The bytes as they lie in memory: length byte, then the characters.
    size_t storeTo(uint8_t* out) const {
        out[0] = len_;
        std::memcpy(out + 1, s_, len_);
        return size_t(len_) + 1;
    }

    friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }
    template <size_t M>
    friend bool operator==(const PString& a, const PString<M>& b) { return a.view() == b.view(); }

private:
    uint8_t len_ = 0;
    char s_[N]{};
};

}  // namespace pel::rt
