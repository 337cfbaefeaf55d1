#pragma once
// The checksum BinHex 4.0 puts after its header and after each fork, for building blocks in
// tests: CRC-16 with the polynomial 0x1021 from 0, computed bit by bit.
#include <cstddef>
#include <cstdint>

namespace rook::test {

// Appends the checksum of bytes [from, end) of b, most significant byte first.
template <class TBytes>
void AppendBinHexCRC(TBytes& b, std::size_t from) {
    std::uint16_t crc = 0;
    for (std::size_t i = from; i < b.size(); ++i) {
        crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    b.push_back(static_cast<typename TBytes::value_type>(crc >> 8));
    b.push_back(static_cast<typename TBytes::value_type>(crc & 0xFF));
}

}  // namespace rook::test
