#pragma once
// Writes bit strings most significant bit first, for building coded blocks by hand.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vixtest
{

class BitWriter
{
public:
    // The low n bits of value (n 0..32), first bit most significant.
    BitWriter& put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            putBit((value >> i) & 1);
        return *this;
    }
    // A string of '0' and '1'; any other character (spaces) is skipped.
    BitWriter& bits(std::string_view text)
    {
        for (char c : text)
            if (c == '0' || c == '1') putBit(c == '1');
        return *this;
    }
    BitWriter& zeros(int n)
    {
        for (int i = 0; i < n; ++i)
            putBit(0);
        return *this;
    }
    size_t bitCount() const { return count_; }
    // The bytes written, the last one padded with zeros.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void putBit(bool bit)
    {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
        ++count_;
    }
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

} // namespace vixtest
