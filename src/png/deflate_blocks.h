#pragma once
// Where the blocks of a raw deflate stream (RFC 1951) lie, read without
// inflating it: the Huffman codes are followed symbol by symbol, but no byte
// of the data is produced, which is what costs when a strip of a picture
// inflates to a hundred times its size.

#include <cstddef>
#include <optional>

namespace formulaclip::png {

struct DeflateEnds {
    std::size_t lastBlockBit = 0; // where the final block's header begins
    std::size_t endBit = 0;       // the first bit after the final block
};

// The final block of the stream in `size` bytes, counted in bits from the
// first byte's lowest bit; nothing when the stream is broken or ends before
// its final block does.
std::optional<DeflateEnds> findDeflateEnds(const unsigned char *data, std::size_t size);

} // namespace formulaclip::png
