// Buffers for passwords. Their bytes are overwritten before the memory goes
// back, also when a buffer grows, and they never sit inside the object (as
// the text of a short std::string does, where nothing wipes it).
#ifndef QD_SECRET_TEXT_H
#define QD_SECRET_TEXT_H

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <string.h>

namespace qd_secret {

// Overwrites n bytes in a way the compiler keeps.
inline void Wipe(void* p, size_t n)
{
    if (p != nullptr && n != 0)
        explicit_bzero(p, n);
}

// Overwrites a string's text in place (a short one's inside the object
// too) and empties it.
inline void Wipe(std::string& s)
{
    if (!s.empty())
        Wipe(&s[0], s.size());
    s.clear();
}

// Overwrites the whole room of a byte vector and empties it.
inline void Wipe(std::vector<char>& v)
{
    Wipe(v.data(), v.capacity());
    v.clear();
}

// Memory that is wiped before it is freed.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept  // NOLINT: rebinding
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept
    {
        Wipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const noexcept
    {
        return false;
    }
};

// Bytes of a secret: a request that holds a password, say.
using SecretBuffer = std::vector<char, WipingAllocator<char>>;

// A password held by the library: NUL-terminated, on the heap, wiped when it
// is replaced, cleared or destroyed.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(const char* s) { assign(s); }
    SecretText(const SecretText&) = default;
    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(const SecretText& o)
    {
        if (this != &o)
            assign(o.c_str(), o.size());
        return *this;
    }
    // The moved-from text is left empty; its memory goes with the move.
    SecretText& operator=(SecretText&& o) noexcept
    {
        bytes_.swap(o.bytes_);
        o.clear();
        return *this;
    }

    void assign(const char* s) { assign(s, s == nullptr ? 0 : std::strlen(s)); }
    void assign(const char* s, size_t n)
    {
        clear();
        if (n == 0)
            return;
        bytes_.reserve(n + 1);
        bytes_.insert(bytes_.end(), s, s + n);
        bytes_.push_back('\0');
    }
    // Wipes the text and gives its memory back.
    void clear() { SecretBuffer().swap(bytes_); }

    const char* c_str() const { return bytes_.empty() ? "" : bytes_.data(); }
    size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }
    bool empty() const { return bytes_.empty(); }
    bool operator==(const char* s) const { return std::strcmp(c_str(), s == nullptr ? "" : s) == 0; }

private:
    SecretBuffer bytes_;
};

}  // namespace qd_secret

#endif
