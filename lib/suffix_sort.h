// The suffix array by induced sorting (SA-IS), for the exact compressor's second finder: its cost
// is a fixed number of passes over the string and over strings at most half as long, whatever the
// bytes, which is what lets that finder's cost not depend on the data.
#ifndef VORLANE_SUFFIX_SORT_H
#define VORLANE_SUFFIX_SORT_H

#include <cstdint>
#include <cstring>

#include "format.h"

namespace vorlane {

namespace suffix_detail {

// The suffix array by induced sorting (SA-IS): a fixed number of passes over the string and over
// one half as long, whatever the bytes. `s` holds n symbols below k, the last of them the only
// 0 (the end); `sa` receives the n starts in order. `types` has room for n bits here and for the
// shorter strings below; `bucket` for k + 1 numbers here and below.
// bucket[0 .. k] holds each symbol's count; bucket[k + 1 ..] receives the starts or the ends.
template <class symbol>
void count_symbols(const symbol* s, uint32_t n, uint32_t k, int32_t* bucket) {
    std::memset(bucket, 0, (k + 1) * sizeof bucket[0]);
    for (uint32_t i = 0; i < n; ++i) {
        ++bucket[s[i]];
    }
}

inline int32_t* bucket_edges(int32_t* bucket, uint32_t k, bool ends) {
    int32_t* edge = bucket + k + 1;
    int32_t sum = 0;
    for (uint32_t c = 0; c <= k; ++c) {
        sum += bucket[c];
        edge[c] = ends ? sum : sum - bucket[c];
    }
    return edge;
}

// A position's type: L, S, or LEFTMOST_S (an S position after an L one).
constexpr uint8_t L_TYPE = 0, S_TYPE = 1, LEFTMOST_S = 2;

inline bool s_type(const uint8_t* types, uint32_t i) {
    return types[i] != L_TYPE;
}

inline bool leftmost_s(const uint8_t* types, int32_t i) {
    return i >= 0 && types[i] == LEFTMOST_S;
}

template <class symbol>
void induce(const symbol* s, int32_t* sa, uint32_t n, uint32_t k, const uint8_t* types,
            int32_t* bucket) {
    int32_t* edge = bucket_edges(bucket, k, false);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t j = sa[i] - 1;
        if (j >= 0 && !s_type(types, static_cast<uint32_t>(j))) {
            sa[edge[s[j]]++] = j;
        }
    }
    edge = bucket_edges(bucket, k, true);
    for (uint32_t i = n; i-- > 0;) {
        const int32_t j = sa[i] - 1;
        if (j >= 0 && s_type(types, static_cast<uint32_t>(j))) {
            sa[--edge[s[j]]] = j;
        }
    }
}

template <class symbol>
void suffix_sort(const symbol* s, int32_t* sa, uint32_t n, uint32_t k, uint8_t* types,
                 int32_t* bucket) {
    // Each position is S (its suffix smaller than the next one's) or L; the end is S.
    types[n - 1] = S_TYPE;
    for (uint32_t i = n - 1; i-- > 0;) {
        const bool is_s = s[i] < s[i + 1] || (s[i] == s[i + 1] && types[i + 1] != L_TYPE);
        types[i] = is_s ? S_TYPE : L_TYPE;
        if (!is_s && types[i + 1] != L_TYPE) {
            types[i + 1] = LEFTMOST_S;
        }
    }
    // Sort the substrings that run from one leftmost S position to the next.
    count_symbols(s, n, k, bucket);
    int32_t* edge = bucket_edges(bucket, k, true);
    for (uint32_t i = 0; i < n; ++i) {
        sa[i] = -1;
    }
    for (uint32_t i = 1; i < n; ++i) {
        if (leftmost_s(types, static_cast<int32_t>(i))) {
            sa[--edge[s[i]]] = static_cast<int32_t>(i);
        }
    }
    induce(s, sa, n, k, types, bucket);
    uint32_t n1 = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (leftmost_s(types, sa[i])) {
            sa[n1++] = sa[i];
        }
    }
    // Name them: equal substrings, equal names, in their order.
    for (uint32_t i = n1; i < n; ++i) {
        sa[i] = -1;
    }
    int32_t name = 0;
    int32_t prev = -1;
    for (uint32_t i = 0; i < n1; ++i) {
        const int32_t pos = sa[i];
        bool differ = false;
        for (uint32_t d = 0; d < n; ++d) {
            if (prev == -1 || s[pos + d] != s[prev + d] ||
                s_type(types, static_cast<uint32_t>(pos) + d) !=
                    s_type(types, static_cast<uint32_t>(prev) + d)) {
                differ = true;
                break;
            }
            if (d > 0 && (leftmost_s(types, pos + static_cast<int32_t>(d)) ||
                          leftmost_s(types, prev + static_cast<int32_t>(d)))) {
                break;
            }
        }
        if (differ) {
            ++name;
            prev = pos;
        }
        sa[n1 + static_cast<uint32_t>(pos) / 2] = name - 1;
    }
    for (uint32_t i = n, j = n; i-- > n1;) {
        if (sa[i] >= 0) {
            sa[--j] = sa[i];
        }
    }
    // Their order, from the names (sorted again where two are equal), then every suffix's.
    int32_t* sa1 = sa;
    int32_t* s1 = sa + n - n1;
    if (static_cast<uint32_t>(name) < n1) {
        suffix_sort(s1, sa1, n1, static_cast<uint32_t>(name - 1), types + n, bucket);
    } else {
        for (uint32_t i = 0; i < n1; ++i) {
            sa1[s1[i]] = static_cast<int32_t>(i);
        }
    }
    count_symbols(s, n, k, bucket);  // the string below used the same space
    edge = bucket_edges(bucket, k, true);
    for (uint32_t i = 1, j = 0; i < n; ++i) {
        if (leftmost_s(types, static_cast<int32_t>(i))) {
            s1[j++] = static_cast<int32_t>(i);
        }
    }
    for (uint32_t i = 0; i < n1; ++i) {
        sa1[i] = s1[sa1[i]];
    }
    for (uint32_t i = n1; i < n; ++i) {
        sa[i] = -1;
    }
    for (uint32_t i = n1; i-- > 0;) {
        const int32_t j = sa[i];
        sa[i] = -1;
        sa[--edge[s[j]]] = j;
    }
    induce(s, sa, n, k, types, bucket);
}

}  // namespace suffix_detail

// The sort's working memory, for strings of up to DATA_SIZE bytes: the string (bytes + 1, then 0
// for the end), its order, its passes' bucket counts and edges, and its positions' types, for the
// string and the ones half as long below it.
struct suffix_sort_room {
    uint16_t symbols[DATA_SIZE + 1];
    int32_t suffixes[DATA_SIZE + 1];
    int32_t bucket[2 * (DATA_SIZE / 2 + 258)];
    uint8_t types[2 * (DATA_SIZE + 1)];
};

// The starts of the n suffixes of `text` (n at most DATA_SIZE) in the order of their bytes, into
// `order`; a suffix that is the start of a longer one comes before it.
inline void sort_suffixes(const uint8_t* text, uint32_t n, uint16_t* order,
                          suffix_sort_room& room) {
    for (uint32_t i = 0; i < n; ++i) {
        room.symbols[i] = static_cast<uint16_t>(text[i] + 1);
    }
    room.symbols[n] = 0;
    suffix_detail::suffix_sort(room.symbols, room.suffixes, n + 1, 256, room.types, room.bucket);
    for (uint32_t k = 0; k < n; ++k) {  // the end sorts first
        order[k] = static_cast<uint16_t>(room.suffixes[k + 1]);
    }
}

}  // namespace vorlane

#endif
