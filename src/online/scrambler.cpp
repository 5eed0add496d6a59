/*
 * Scrambles by moving every bit to a key-chosen position, then XOR-ing each byte with a table
 * entry the key picks. Unscrambling undoes the XOR first, then moves the bits back. The
 * permutation depends only on the key and the bit count, so both directions rebuild the same order
 * with shuffle_order. That order draws each output bit's source from the bits not yet used.
 */
#include "online/scrambler.h"

#include <vector>

namespace {

constexpr uint8_t kWhitening[16] = {0x5a, 0xc3, 0x17, 0x8e, 0x21, 0xf4, 0x6b, 0x99,
                                    0x3d, 0xb0, 0x72, 0x0f, 0xe6, 0x48, 0xad, 0x14};

// The bits not yet taken, as a Fenwick tree over positions, so that finding
// the r-th remaining bit stays logarithmic on long inputs.
class RemainingBits {
public:
    explicit RemainingBits(size_t count) : m_tree(count + 1, 0)
    {
        for(size_t i = 1; i <= count; ++i)
        {
            m_tree[i] += 1;
            // i & (~i + 1) is the lowest set bit of i, and adding it gives the Fenwick parent, so
            // one pass builds the all-ones tree. For count 4, node 2 ends at 2 and node 4 at 4.
            const size_t parent = i + (i & (~i + 1));
            if(parent <= count) m_tree[parent] += m_tree[i];
        }
        // m_top is the largest power of two not above count, where the descending search starts.
        m_top = 1;
        while(m_top * 2 <= count) m_top *= 2;
    }

    // Position of the remaining bit with the given rank (from 0); removes it.
    size_t take(size_t rank)
    {
        size_t pos = 0;
        // The search climbs to the largest index whose prefix count is below rank + 1. The wanted
        // bit is the next 1-based index, which is pos in 0-based positions. With all bits present,
        // take(0) returns 0, and a second take(0) returns 1.
        size_t left = rank + 1;
        for(size_t step = m_top; step != 0; step /= 2)
        {
            const size_t next = pos + step;
            if(next < m_tree.size() && m_tree[next] < left)
            {
                pos = next;
                left -= m_tree[next];
            }
        }
        // Removing the bit decrements every node that covers 1-based position pos + 1.
        for(size_t i = pos + 1; i < m_tree.size(); i += i & (~i + 1)) m_tree[i] -= 1;
        return pos;
    }

private:
    std::vector<uint32_t> m_tree;
    size_t m_top = 1;
};

// The shuffle's source position for every output bit, from the key alone.
std::vector<size_t> shuffle_order(size_t bits, const uint8_t* key, size_t k)
{
    std::vector<size_t> order(bits);
    RemainingBits remaining(bits);
    uint32_t s = 0;
    for(size_t i = 0; i < bits; ++i)
    {
        const uint8_t c = key[s % k];
        // bits - i is at least 1 and shrinks by one per step, so the rank always names a remaining
        // bit.
        order[i] = remaining.take(c % (bits - i));
        s += c & ~1u;
    }
    return order;
}

void whiten(std::string& bytes, const uint8_t* key, size_t k)
{
    uint32_t t = 1;
    for(char& byte : bytes)
    {
        const uint8_t e = key[t % k];
        // XOR is its own inverse, so kt_unscramble calls this same function to undo it.
        byte = char(uint8_t(byte) ^ kWhitening[e % 16]);
        t += e & ~1u;
    }
}

bool bit_at(const uint8_t* data, size_t i) { return (data[i / 8] >> (i % 8)) & 1; }

void set_bit(std::string& out, size_t i) { out[i / 8] = char(uint8_t(out[i / 8]) | (1u << (i % 8))); }

} // namespace

std::string kt_scramble(const void* data, size_t n, const void* key, size_t k)
{
    if(n == 0 || k == 0) return {};
    const auto* in = static_cast<const uint8_t*>(data);
    const auto* keys = static_cast<const uint8_t*>(key);
    const std::vector<size_t> order = shuffle_order(n * 8, keys, k);
    std::string out(n, '\0');
    for(size_t i = 0; i < order.size(); ++i)
        if(bit_at(in, order[i])) set_bit(out, i);
    whiten(out, keys, k);
    return out;
}

std::string kt_unscramble(const void* data, size_t n, const void* key, size_t k)
{
    if(n == 0 || k == 0) return {};
    const auto* keys = static_cast<const uint8_t*>(key);
    std::string plain(static_cast<const char*>(data), n);
    whiten(plain, keys, k);
    const auto* in = reinterpret_cast<const uint8_t*>(plain.data());
    const std::vector<size_t> order = shuffle_order(n * 8, keys, k);
    std::string out(n, '\0');
    for(size_t i = 0; i < order.size(); ++i)
        if(bit_at(in, i)) set_bit(out, order[i]);
    return out;
}
