// Byte writers and readers of the simulated servers. They are written from
// the wire layouts independently of the client codecs, so that a mistake
// made the same way on both sides cannot hide.
#ifndef QDSIM_BYTES_H
#define QDSIM_BYTES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qdsim {

using Bytes = std::vector<uint8_t>;

// Little-endian writer.
class ByteWriter {
public:
    ByteWriter& u8(uint8_t v) { out_.push_back(v); return *this; }
    ByteWriter& u16(uint16_t v) { return le(v, 2); }
    ByteWriter& u32(uint32_t v) { return le(v, 4); }
    ByteWriter& u64(uint64_t v) { return le(v, 8); }
    ByteWriter& i8(int8_t v) { return u8(uint8_t(v)); }
    ByteWriter& i16(int16_t v) { return u16(uint16_t(v)); }
    ByteWriter& i32(int32_t v) { return u32(uint32_t(v)); }
    ByteWriter& i64(int64_t v) { return u64(uint64_t(v)); }
    ByteWriter& f32(float v) { uint32_t b; std::memcpy(&b, &v, 4); return u32(b); }
    ByteWriter& f64(double v) { uint64_t b; std::memcpy(&b, &v, 8); return u64(b); }
    ByteWriter& bytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
        return *this;
    }
    ByteWriter& bytes(const Bytes& b) { return bytes(b.data(), b.size()); }
    // Data-node string: u16 length counting the terminating NUL, the text, NUL.
    ByteWriter& dnString(const std::string& s)
    {
        u16(uint16_t(s.size() + 1));
        bytes(s.data(), s.size());
        return u8(0);
    }
    // 6-byte data-node request head.
    ByteWriter& dnHead(uint16_t command, uint16_t timeout = 10, uint8_t version = 0)
    {
        return u16(timeout).u8(version).u8(0).u16(command);
    }
    size_t size() const { return out_.size(); }
    const Bytes& data() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    ByteWriter& le(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            out_.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes out_;
};

// Little-endian reader. A read past the end yields 0 and clears ok(); it
// never reads outside the buffer.
class ByteReader {
public:
    ByteReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    explicit ByteReader(const Bytes& b) : ByteReader(b.data(), b.size()) {}
    uint8_t u8() { return uint8_t(le(1)); }
    uint16_t u16() { return uint16_t(le(2)); }
    uint32_t u32() { return uint32_t(le(4)); }
    uint64_t u64() { return le(8); }
    int8_t i8() { return int8_t(u8()); }
    int16_t i16() { return int16_t(u16()); }
    int32_t i32() { return int32_t(u32()); }
    int64_t i64() { return int64_t(u64()); }
    float f32() { uint32_t b = u32(); float v; std::memcpy(&v, &b, 4); return v; }
    double f64() { uint64_t b = u64(); double v; std::memcpy(&v, &b, 8); return v; }
    Bytes bytes(size_t n)
    {
        if (!need(n))
            return {};
        Bytes b(p_ + pos_, p_ + pos_ + n);
        pos_ += n;
        return b;
    }
    // Data-node string (u16 length counting the NUL); the NUL is dropped.
    std::string dnString()
    {
        uint16_t n = u16();
        if (!ok_ || n == 0 || !need(n)) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_ + pos_), n - 1);
        pos_ += n;
        return s;
    }
    bool skip(size_t n)
    {
        if (!need(n))
            return false;
        pos_ += n;
        return true;
    }
    size_t left() const { return n_ - pos_; }
    size_t pos() const { return pos_; }
    bool ok() const { return ok_; }
    Bytes rest() { return bytes(left()); }

private:
    bool need(size_t n)
    {
        if (!ok_ || n > n_ - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    uint64_t le(int n)
    {
        if (!need(size_t(n)))
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t(p_[pos_ + i]) << (8 * i);
        pos_ += size_t(n);
        return v;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Minimal protobuf wire writer: varint and length-delimited fields.
class PbWriter {
public:
    // int32 and int64 values are sign-extended to 64 bits, as protobuf does.
    PbWriter& varint(uint32_t field, int64_t v) { key(field, 0); return raw(uint64_t(v)); }
    PbWriter& uvarint(uint32_t field, uint64_t v) { key(field, 0); return raw(v); }
    PbWriter& bytes(uint32_t field, const Bytes& b)
    {
        key(field, 2);
        raw(b.size());
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    PbWriter& string(uint32_t field, const std::string& s) { return bytes(field, Bytes(s.begin(), s.end())); }
    const Bytes& data() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    void key(uint32_t field, uint32_t type) { raw(uint64_t(field) << 3 | type); }
    PbWriter& raw(uint64_t v)
    {
        while (v >= 0x80) {
            out_.push_back(uint8_t(v | 0x80));
            v >>= 7;
        }
        out_.push_back(uint8_t(v));
        return *this;
    }
    Bytes out_;
};

// Minimal protobuf wire reader: walks fields; unknown ones can be skipped.
class PbReader {
public:
    PbReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    explicit PbReader(const Bytes& b) : PbReader(b.data(), b.size()) {}
    // Reads the next key; false at the end or on a malformed key.
    bool next(uint32_t* field, uint32_t* type)
    {
        if (pos_ >= n_)
            return false;
        uint64_t k;
        if (!varint(&k) || (k >> 3) == 0 || (k >> 3) > 0x1fffffff) {
            ok_ = false;
            return false;
        }
        *field = uint32_t(k >> 3);
        *type = uint32_t(k & 7);
        return true;
    }
    bool varint(uint64_t* v)
    {
        *v = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (pos_ >= n_) {
                ok_ = false;
                return false;
            }
            uint8_t b = p_[pos_++];
            *v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        ok_ = false;
        return false;
    }
    bool lengthDelimited(Bytes* out)
    {
        uint64_t len;
        if (!varint(&len) || len > n_ - pos_) {
            ok_ = false;
            return false;
        }
        if (out)
            out->assign(p_ + pos_, p_ + pos_ + len);
        pos_ += size_t(len);
        return true;
    }
    // Skips the value of a field of the given wire type.
    bool skip(uint32_t type)
    {
        uint64_t v;
        switch (type) {
        case 0: return varint(&v);
        case 1: return fixed(8);
        case 2: return lengthDelimited(nullptr);
        case 5: return fixed(4);
        default: ok_ = false; return false;
        }
    }
    bool ok() const { return ok_; }

private:
    bool fixed(size_t n)
    {
        if (n > n_ - pos_) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Config-centre frame: u32 LE header length, the Header message
// {1 proto_class, 2 cmd, 3 val, 4 body_size}, then the body.
inline Bytes ccFrame(int32_t cmd, int32_t val, const Bytes& body = {}, int32_t protoClass = 0)
{
    Bytes head = PbWriter()
                     .varint(1, protoClass)
                     .varint(2, cmd)
                     .varint(3, val)
                     .varint(4, int32_t(body.size()))
                     .take();
    ByteWriter w;
    w.u32(uint32_t(head.size())).bytes(head).bytes(body);
    return w.take();
}

}  // namespace qdsim

#endif
