// The scan: planted blocks are found, nothing else is, the listing rule, and the filtered scan
// against one that decodes and recompresses at every offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "compress.h"
#include "decompress.h"
#include "scan.h"
#include "test_case.h"
#include "test_data.h"

using namespace vorlane;

namespace {

// ---- The unfiltered scan ----
//
// At every offset with a header in the image and a size from min_size to MAX_INPUT_SIZE, the block
// is decoded as far as needed and recompressed item by item, and each recompressed byte is
// compared with the image's byte; the first difference ends the offset (nothing after it can make
// the bytes equal again). None of the scan's conditions is used: this is the compressor's own
// definition (the exhaustive search, the earliest of the longest, the one-byte look-ahead) run on
// the decoded data, with a match finder of its own that shares no code with the scan's.
class unfiltered_scanner {
  public:
    unfiltered_scanner(const bytes& image, uint32_t min_size)
        : image_(image), min_size_(min_size), temp_(DATA_SIZE + FORMAT_MAX_MATCH_LENGTH, 0) {}

    std::vector<found_block> scan() {
        std::vector<found_block> found;
        for (size_t o = 0; o + HEADER_SIZE <= image_.size(); ++o) {
            found_block b{};
            if (exact_at(o, b)) {
                found.push_back(b);
            }
        }
        return found;
    }

  private:
    static constexpr uint32_t NONE = 0xFFFFFFFF;
    static constexpr int SLOT_BITS = 16;

    // The decoder, one item at a time, into temp_ behind its WINDOW_SIZE zero bytes, by the window
    // position rule of the format, read from the output produced so far.
    bool decode_until(uint32_t want) {
        uint8_t* out = temp_.data() + WINDOW_SIZE;
        while (produced_ < want) {
            if (read_ >= avail_) {
                return false;  // the stream leaves the image
            }
            const uint8_t test = stream_[read_];
            if (test != code_) {
                out[produced_++] = test;
                ++read_;
                continue;
            }
            if (avail_ - read_ < 3) {
                return false;
            }
            uint32_t pos = stream_[read_ + 1] + 256u * (stream_[read_ + 2] >> 4);
            uint32_t length = (stream_[read_ + 2] & 15u) + 4;
            read_ += 3;
            if (length == 19) {
                if (read_ >= avail_) {
                    return false;
                }
                length = 19u + stream_[read_++];
            }
            if (produced_ + length > size_) {
                return false;  // the last token overshoots the size
            }
            for (uint32_t i = 0; i < length; ++i) {
                const uint32_t r = produced_ % WINDOW_SIZE;
                const int64_t q = static_cast<int64_t>(produced_) - r + pos -
                                  (pos < r ? 0 : static_cast<int64_t>(WINDOW_SIZE));
                out[produced_] = q < 0 ? 0 : out[q];
                ++produced_;
                pos = (pos + 1) % WINDOW_SIZE;
            }
        }
        return true;
    }

    uint32_t agree(uint32_t candidate, uint32_t p, uint32_t cap) const {
        uint32_t n = 0;
        while (n < cap && temp_[candidate + n] == temp_[p + n]) {
            ++n;
        }
        return n;
    }

    // Chains of the data positions (temp_ indices) by a hash of their first 4 bytes, oldest first:
    // a match of 4 bytes or more starts on the chain of the position's own 4 bytes.
    struct chain {
        uint32_t head, tail, stamp;
    };
    chain& chain_of(uint32_t i) {
        uint32_t v;
        std::memcpy(&v, temp_.data() + i, 4);
        chain& c = chains_[(v * 2654435761u) >> (32 - SLOT_BITS)];
        if (c.stamp != generation_) {
            c = {NONE, NONE, generation_};
        }
        return c;
    }

    // The compressor's match at temp_ index q: the longest, up to 96 bytes and the data's end, of
    // the runs starting at the 4096 indices before q, the earliest of equally long ones; length 0
    // when under 4 bytes (such a match never changes the parse).
    lz_t match_at(uint32_t q) {
        const uint32_t cap = std::min<uint32_t>(MAX_MATCH_LENGTH, end_ - q);
        if (cap < MIN_MATCH_LENGTH) {
            return lz_t{0, 0};
        }
        uint32_t best = 0, best_at = 0;
        // Candidates in the zero bytes are the oldest. Those with more zeros ahead of them than
        // the position has agree exactly as far as its zeros go, so the first of them stands for
        // them all; the few that reach the data within the zeros are compared one by one.
        if (q - WINDOW_SIZE < WINDOW_SIZE) {
            const uint32_t zeros = agree(0, q, cap);  // temp_[0..] holds zeros
            const uint32_t first = q - WINDOW_SIZE;
            if (first < WINDOW_SIZE - zeros) {
                best = zeros;
                best_at = first;
            }
            for (uint32_t j = std::max(first, WINDOW_SIZE - zeros); j < WINDOW_SIZE; ++j) {
                const uint32_t n = agree(j, q, cap);
                if (n > best) {
                    best = n;
                    best_at = j;
                }
            }
        }
        // Data positions, added up to q as the parse reaches them.
        for (; added_ < q; ++added_) {
            if (added_ + 4 <= end_) {
                chain& c = chain_of(added_);
                if (c.head == NONE) {
                    c.head = added_;
                } else {
                    next_[c.tail] = added_;
                }
                c.tail = added_;
            }
        }
        chain& c = chain_of(q);
        while (c.head != NONE && c.head < q - WINDOW_SIZE) {  // out of the window for good
            c.head = c.head == c.tail ? NONE : next_[c.head];
        }
        for (uint32_t i = c.head; best < cap && i != NONE && i < q;
             i = i == c.tail ? NONE : next_[i]) {
            const uint32_t n = agree(i, q, cap);
            if (n > best) {
                best = n;
                best_at = i;
            }
        }
        if (best < MIN_MATCH_LENGTH) {
            return lz_t{0, 0};
        }
        return lz_t{static_cast<uint16_t>(best), static_cast<uint16_t>(best_at)};
    }

    bool emit(uint8_t byte) {
        if (written_ >= avail_ || stream_[written_] != byte) {
            return false;
        }
        ++written_;
        return true;
    }

    bool exact_at(size_t o, found_block& found) {
        size_ = image_[o] + 256u * image_[o + 1];
        if (size_ < min_size_ || size_ > MAX_INPUT_SIZE) {
            return false;
        }
        code_ = image_[o + 2];
        stream_ = image_.data() + o + HEADER_SIZE;
        avail_ = image_.size() - o - HEADER_SIZE;
        produced_ = 0;
        read_ = 0;
        written_ = 0;
        end_ = WINDOW_SIZE + size_;
        added_ = WINDOW_SIZE;
        ++generation_;
        // Nothing is read from temp_ beyond what has been decoded, so what an earlier offset left
        // there does not matter.
        uint32_t pos = WINDOW_SIZE;
        while (pos < end_) {
            if (!decode_until(std::min(size_, pos + 2 + MAX_MATCH_LENGTH - WINDOW_SIZE))) {
                return false;
            }
            const lz_t lz = match_at(pos);
            const lz_t lz_alt = match_at(pos + 1);
            if (lz.length == 0 || lz_alt.length > lz.length) {
                if (!emit(temp_[pos])) {
                    return false;
                }
                ++pos;
                continue;
            }
            uint8_t token[4];
            const uint32_t token_size = write_lz(token, 0, code_, lz);
            for (uint32_t i = 0; i < token_size; ++i) {
                if (!emit(token[i])) {
                    return false;
                }
            }
            pos += lz.length;
        }
        // The tokens were written with the image's control code: right only if it is the code the
        // compressor chooses for the data. And the decoder must stop where the block ends.
        if (!decode_until(size_) || read_ != written_ ||
            search_code(temp_.data() + WINDOW_SIZE, size_) != code_) {
            return false;
        }
        found = {o, static_cast<uint32_t>(HEADER_SIZE + written_), size_, code_};
        return true;
    }

    const bytes& image_;
    uint32_t min_size_;
    bytes temp_;  // WINDOW_SIZE zero bytes, then the decoded data
    std::vector<chain> chains_ = std::vector<chain>(1u << SLOT_BITS, chain{NONE, NONE, 0});
    std::vector<uint32_t> next_ = std::vector<uint32_t>(DATA_SIZE, NONE);
    uint32_t generation_ = 0;
    const uint8_t* stream_ = nullptr;
    size_t avail_ = 0;
    uint32_t size_ = 0;
    uint8_t code_ = 0;
    uint32_t produced_ = 0;
    size_t read_ = 0;
    size_t written_ = 0;
    uint32_t end_ = 0;
    uint32_t added_ = 0;  // data positions below this are on their chains
};

// ---- Test images ----

struct planted {
    std::string what;
    size_t offset;
    bytes data;   // uncompressed
    bytes block;  // as compress writes it
};

struct test_image {
    bytes image;
    std::vector<planted> blocks;

    void fill(const bytes& filler) { image.insert(image.end(), filler.begin(), filler.end()); }
    void plant(const std::string& what, const bytes& data) {
        const bytes block = make_block(data);
        ASSERT_FALSE(block.empty()) << what;
        blocks.push_back({what, image.size(), data, block});
        fill(block);
    }
};

// Blocks of many kinds and sizes among random filler and back to back, one at offset 0 and one
// ending at the image's last byte; some with ratios above 0.9 and some below 32 bytes.
test_image mixed_image(size_t filler) {
    test_image t;
    t.plant("text at offset 0", english_text(1000, 1));
    t.fill(random_bytes(filler, 2));
    t.plant("tiles", tile_graphics(4096, 3));
    t.plant("tile map right after the tiles", tile_map(2000, 4));
    t.plant("zero runs right after the map", zero_runs(3000, 5));
    t.fill(random_bytes(filler, 6));
    t.plant("a run of one value", bytes(500, 0x11));
    t.plant("a run of zeros", bytes(40, 0));
    t.fill(random_bytes(filler / 3, 7));
    t.plant("periodic", periodic(3000, 7, 8));
    t.plant("32 bytes of text", english_text(32, 9));
    t.fill(random_bytes(filler / 7, 10));
    t.plant("16 bytes of text", english_text(16, 11));
    t.plant("few values", random_alphabet(800, 6, 12));
    t.fill(random_bytes(filler, 13));
    t.plant("61440 bytes of text", english_text(MAX_INPUT_SIZE, 14));
    t.fill(random_bytes(filler / 5, 15));
    t.plant("61440 bytes of zero runs", zero_runs(MAX_INPUT_SIZE, 16));
    t.plant("61440 bytes of tiles", tile_graphics(MAX_INPUT_SIZE, 17));
    t.fill(random_bytes(filler, 18));
    t.plant("text at the image's end", english_text(700, 19));
    return t;
}

// The image in a heap block of exactly its size, so that a read past its end is caught by the
// address sanitizer.
scan_result scan_exactly(const bytes& image, const scan_options& options) {
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size() + (image.empty() ? 1 : 0)]);
    if (!image.empty()) {
        std::memcpy(copy.get(), image.data(), image.size());
    }
    return scan_image(copy.get(), image.size(), options);
}

scan_options all_blocks(uint32_t min_size, unsigned threads = 0) {
    scan_options o;
    o.min_size = min_size;
    o.all = true;
    o.threads = threads;
    return o;
}

double ratio(const found_block& b) {
    return static_cast<double>(b.stored_length) / b.size;
}

bool same(const found_block& a, const found_block& b) {
    return a.offset == b.offset && a.stored_length == b.stored_length && a.size == b.size &&
           a.code == b.code;
}

std::string describe(const found_block& b) {
    return "offset " + std::to_string(b.offset) + " stored " + std::to_string(b.stored_length) +
           " size " + std::to_string(b.size) + " code " + std::to_string(b.code);
}

void expect_same_lists(const std::vector<found_block>& got, const std::vector<found_block>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(same(got[i], want[i])) << describe(got[i]) << " vs " << describe(want[i]);
    }
}

const found_block* at_offset(const std::vector<found_block>& list, size_t offset) {
    for (const found_block& b : list) {
        if (b.offset == offset) {
            return &b;
        }
    }
    return nullptr;
}

// ---- Filtered against unfiltered ----

TEST(ScanAgainstUnfiltered, SameExactBlocksOnMixedImage) {
    const test_image t = mixed_image(50000);
    ASSERT_GT(t.image.size(), 300000u);
    const std::vector<found_block> want = unfiltered_scanner(t.image, 32).scan();
    const scan_result got = scan_exactly(t.image, all_blocks(32));
    expect_same_lists(got.blocks, want);
    EXPECT_EQ(got.exact_blocks, want.size());
    EXPECT_EQ(got.offsets_examined, t.image.size());
}

// Short blocks, small control codes and tiny sizes (chance blocks are common there), on data of
// few values where tokens are common, and on random bytes.
TEST(ScanAgainstUnfiltered, SameExactBlocksOfEverySizeOnSmallAlphabets) {
    bytes image = random_alphabet(30000, 4, 21);
    const bytes more = random_alphabet(30000, 20, 22);
    image.insert(image.end(), more.begin(), more.end());
    const bytes noise = random_bytes(30000, 23);
    image.insert(image.end(), noise.begin(), noise.end());
    for (uint32_t min_size : {0u, 4u}) {
        SCOPED_TRACE(min_size);
        const std::vector<found_block> want = unfiltered_scanner(image, min_size).scan();
        expect_same_lists(scan_exactly(image, all_blocks(min_size)).blocks, want);
    }
}

// Images where exact blocks overlap by the hundred: staggered blocks of 60,928 literals and
// headers back to back (an exact block every 3 bytes); whole, cut short, and with a repeat of 4
// bytes or 4 zero bytes planted in the filler, which only some of the overlapping blocks may hold
// in their window.
TEST(ScanAgainstUnfiltered, SameExactBlocksOnImagesMadeAgainstTheScan) {
    const bytes staggered = staggered_literal_blocks(60931 + 258 * 20);
    bytes repeated = staggered;
    std::copy(repeated.begin() + 30000, repeated.begin() + 30004, repeated.begin() + 32000);
    bytes zeros = staggered;
    std::fill(zeros.begin() + 9000, zeros.begin() + 9004, 0);
    const bytes headers = back_to_back_headers(6000);
    struct image_case {
        const char* name;
        bytes image;
        uint64_t fewest_exact;
    };
    const image_case cases[] = {
        {"staggered", staggered, 21},
        {"staggered, cut short", bytes(staggered.begin(), staggered.end() - 1), 20},
        {"staggered with a repeat", repeated, 1},
        {"staggered with zeros", zeros, 1},
        {"back to back", headers, 1700},
        {"back to back, cut short", bytes(headers.begin(), headers.end() - 2), 1700},
    };
    for (const image_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<found_block> want = unfiltered_scanner(c.image, 32).scan();
        const scan_result got = scan_exactly(c.image, all_blocks(32));
        expect_same_lists(got.blocks, want);
        EXPECT_GE(want.size(), c.fewest_exact);
        EXPECT_EQ(got.exact_blocks, want.size());
        expect_same_lists(scan_exactly(c.image, scan_options{}).blocks,
                          list_blocks(want, scan_options{}));
    }
    // The planted repeat and zeros take exact blocks away, not all of them.
    EXPECT_LT(scan_exactly(repeated, all_blocks(32)).exact_blocks,
              scan_exactly(staggered, all_blocks(32)).exact_blocks);
    EXPECT_LT(scan_exactly(zeros, all_blocks(32)).exact_blocks,
              scan_exactly(staggered, all_blocks(32)).exact_blocks);
}

// The unfiltered scan itself against compress at every offset of a small image, where that is
// affordable: sizes are held small by the few-valued filler.
TEST(ScanAgainstUnfiltered, UnfilteredScanAgreesWithCompressAtEveryOffset) {
    test_image t;
    t.fill(random_alphabet(1500, 3, 31));
    t.plant("text", english_text(300, 32));
    t.fill(random_alphabet(1500, 12, 33));
    t.plant("zeros", bytes(50, 0));
    t.fill(random_alphabet(1500, 5, 34));
    const bytes& image = t.image;
    std::vector<found_block> want;
    bytes block(DATA_SIZE);
    for (size_t o = 0; o < image.size(); ++o) {
        const block_extent e = read_block_extent(image.data(), image.size(), o);
        if (!e.whole || e.produced != e.size || e.size < 4 || e.size > MAX_INPUT_SIZE) {
            continue;
        }
        const bytes stored(image.begin() + static_cast<long>(o),
                           image.begin() + static_cast<long>(o + e.stored_length));
        const bytes data = expand_block(stored);
        if (make_block(data) == stored) {
            want.push_back({o, e.stored_length, e.size, e.code});
        }
    }
    ASSERT_GE(want.size(), 2u);
    expect_same_lists(unfiltered_scanner(image, 4).scan(), want);
    expect_same_lists(scan_exactly(image, all_blocks(4)).blocks, want);
}

// ---- Planted blocks ----

class ScanMixedImage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { t_ = new test_image(mixed_image(3000)); }
    static void TearDownTestSuite() {
        delete t_;
        t_ = nullptr;
    }
    static test_image* t_;
};
test_image* ScanMixedImage::t_ = nullptr;

TEST_F(ScanMixedImage, AllFindsEveryPlantedBlockOfTheMinimumSizeOrMore) {
    for (uint32_t min_size : {4u, 32u, 1000u}) {
        SCOPED_TRACE(min_size);
        const scan_result r = scan_exactly(t_->image, all_blocks(min_size));
        for (const planted& p : t_->blocks) {
            const found_block* b = at_offset(r.blocks, p.offset);
            if (p.data.size() < min_size) {
                EXPECT_EQ(b, nullptr) << p.what;
                continue;
            }
            ASSERT_NE(b, nullptr) << p.what;
            EXPECT_EQ(b->stored_length, p.block.size()) << p.what;
            EXPECT_EQ(b->size, p.data.size()) << p.what;
            EXPECT_EQ(b->code, p.block[2]) << p.what;
        }
        for (const found_block& b : r.blocks) {
            EXPECT_GE(b.size, min_size);
        }
    }
}

// Every reported block, cut out of the image, decodes to data that compresses to those very bytes.
TEST_F(ScanMixedImage, EveryReportedBlockRecompressesToItsBytes) {
    const scan_result r = scan_exactly(t_->image, all_blocks(4));
    ASSERT_GT(r.blocks.size(), t_->blocks.size());  // chance blocks in the filler, too
    for (const found_block& b : r.blocks) {
        ASSERT_LE(b.offset + b.stored_length, t_->image.size());
        const bytes stored(t_->image.begin() + static_cast<long>(b.offset),
                           t_->image.begin() + static_cast<long>(b.offset + b.stored_length));
        const bytes data = expand_block(stored);
        EXPECT_EQ(data.size(), b.size) << describe(b);
        EXPECT_EQ(make_block(data), stored) << describe(b);
        EXPECT_EQ(stored[2], b.code);
    }
}

TEST_F(ScanMixedImage, DefaultListHasNoOverlapsAndEveryPlantedBlockThatSaves) {
    const scan_result r = scan_exactly(t_->image, scan_options{});
    for (size_t i = 1; i < r.blocks.size(); ++i) {
        EXPECT_LE(r.blocks[i - 1].offset + r.blocks[i - 1].stored_length, r.blocks[i].offset)
            << describe(r.blocks[i - 1]) << " overlaps " << describe(r.blocks[i]);
    }
    for (const found_block& b : r.blocks) {
        EXPECT_LE(ratio(b), 0.9);
        EXPECT_GE(b.size, 32u);
    }
    size_t saving = 0;
    for (const planted& p : t_->blocks) {
        const double planted_ratio = static_cast<double>(p.block.size()) / p.data.size();
        const bool listed = at_offset(r.blocks, p.offset) != nullptr;
        if (p.data.size() >= 32 && planted_ratio <= 0.9) {
            EXPECT_TRUE(listed) << p.what;
            ++saving;
        } else {
            EXPECT_FALSE(listed) << p.what;
        }
    }
    EXPECT_GE(saving, 10u);
    EXPECT_LT(saving, t_->blocks.size());  // the image also has planted blocks that save nothing
}

TEST_F(ScanMixedImage, SameResultOnEveryThreadCount) {
    const scan_result one = scan_exactly(t_->image, all_blocks(4, 1));
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
        SCOPED_TRACE(threads);
        const scan_result r = scan_exactly(t_->image, all_blocks(4, threads));
        expect_same_lists(r.blocks, one.blocks);
        EXPECT_EQ(r.exact_blocks, one.exact_blocks);
    }
}

// The listing rule applied as the scan goes, a group of overlapping candidates at a time, gives
// what it gives over the whole list of exact blocks; with ratio limits that let chance blocks
// (most of them inside other blocks' streams) into the groups too.
TEST_F(ScanMixedImage, StreamedListingIsTheRuleOverEveryExactBlock) {
    const std::vector<found_block> exact = scan_exactly(t_->image, all_blocks(4)).blocks;
    for (double max_ratio : {0.9, 1.5, 100.0}) {
        SCOPED_TRACE(max_ratio);
        scan_options o;
        o.min_size = 4;
        o.max_ratio = max_ratio;
        const std::vector<found_block> want = list_blocks(exact, o);
        ASSERT_GE(want.size(), 10u);
        for (unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(threads);
            o.threads = threads;
            std::vector<found_block> got;
            const scan_result r = scan_image(t_->image.data(), t_->image.size(), o,
                                             [&](const found_block* blocks, size_t count) {
                                                 ASSERT_GT(count, 0u);
                                                 if (!got.empty()) {
                                                     EXPECT_LT(got.back().offset, blocks[0].offset);
                                                 }
                                                 got.insert(got.end(), blocks, blocks + count);
                                             });
            EXPECT_TRUE(r.blocks.empty());
            EXPECT_EQ(r.exact_blocks, exact.size());
            expect_same_lists(got, want);
        }
    }
}

// What the sink throws leaves the scan, on any thread count.
TEST_F(ScanMixedImage, SinkExceptionStopsTheScan) {
    for (unsigned threads : {1u, 4u}) {
        const block_sink refuse = [](const found_block*, size_t) {
            throw std::runtime_error("sink");
        };
        EXPECT_THROW(scan_image(t_->image.data(), t_->image.size(), all_blocks(4, threads), refuse),
                     std::runtime_error);
    }
}

// A block whose header no longer says what compress would write for its data is not reported at
// its offset: the same data cannot give a different size or control code.
struct change_case {
    const char* name;
    size_t index;  // block byte to change
    int delta;
};

class ScanChangedBlock : public ::testing::TestWithParam<change_case> {};

TEST_P(ScanChangedBlock, NoLongerReportedAtItsOffset) {
    test_image t;
    t.fill(random_bytes(500, 41));
    t.plant("text", english_text(3000, 42));
    // The byte after the block is its control code: a larger size then ends in a token that
    // overshoots it, rather than taking in one more literal, which would rightly make a genuine
    // block of other data.
    t.fill({t.blocks[0].block[2]});
    t.fill(random_bytes(500, 43));
    ASSERT_NE(at_offset(scan_exactly(t.image, all_blocks(4)).blocks, 500), nullptr);
    const change_case& c = GetParam();
    t.image[500 + c.index] = static_cast<uint8_t>(t.image[500 + c.index] + c.delta);
    EXPECT_EQ(at_offset(scan_exactly(t.image, all_blocks(4)).blocks, 500), nullptr);
}

const change_case CHANGES[] = {
    {"SizeLowByteUp", 0, 1},        {"SizeLowByteDown", 0, -1}, {"SizeHighByteUp", 1, 1},
    {"SizeHighByteDown", 1, -1},    {"ControlCodeUp", 2, 1},    {"ControlCodeDown", 2, -1},
    {"ControlCodeFlipped", 2, 128},
};

INSTANTIATE_TEST_SUITE_P(Changes, ScanChangedBlock, ::testing::ValuesIn(CHANGES),
                         [](const auto& info) { return std::string(info.param.name); });

// A block whose stream the image's end cuts short is not reported, however little is missing.
TEST(Scan, BlockCutShortByTheImageEndIsNotReported) {
    test_image t;
    t.fill(random_bytes(200, 51));
    t.plant("text", english_text(2000, 52));
    const size_t whole = t.image.size();
    ASSERT_NE(at_offset(scan_exactly(t.image, all_blocks(4)).blocks, 200), nullptr);
    for (size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{100}}) {
        const bytes shorter(t.image.begin(), t.image.begin() + static_cast<long>(whole - cut));
        EXPECT_EQ(at_offset(scan_exactly(shorter, all_blocks(4)).blocks, 200), nullptr) << cut;
    }
}

// A block made with --smallest is valid, but not what the exact compressor writes for its data,
// so the scan does not report it; the exact block of the same data beside it is reported.
TEST(Scan, SmallestBlocksAreNotExactBlocks) {
    for (const bytes& data : {bytes(1000, 0), english_text(3000, 53), growing_zero_runs(4000)}) {
        bytes smallest(DATA_SIZE, 0);
        smallest.resize(compress_smallest(data.data(), smallest.data(), data.size()));
        const bytes exact = make_block(data);
        ASSERT_NE(smallest, exact);
        const bytes image = concat({random_bytes(100, 54), smallest, random_bytes(100, 55), exact});
        const auto blocks = scan_exactly(image, all_blocks(4)).blocks;
        EXPECT_EQ(at_offset(blocks, 100), nullptr);
        EXPECT_NE(at_offset(blocks, 200 + smallest.size()), nullptr);
    }
}

TEST(Scan, ImagesTooSmallForAHeader) {
    for (const bytes& image : {bytes{}, bytes{0x00}, bytes{0x00, 0x00}}) {
        const scan_result r = scan_exactly(image, all_blocks(0));
        EXPECT_TRUE(r.blocks.empty());
        EXPECT_EQ(r.offsets_examined, image.size());
    }
    // Three zero bytes are the block of the empty data: size 0, control code 0.
    const scan_result r = scan_exactly(bytes(3, 0), all_blocks(0));
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_TRUE(same(r.blocks[0], found_block{0, 3, 0, 0}));
}

// Small exact blocks, each a whole image of its own: every one must be found at offset 0.
struct whole_case {
    const char* name;
    bytes data;
    const char* block_hex;  // as compress writes it, to show what the case holds
};

class ScanWholeImage : public ::testing::TestWithParam<whole_case> {};

TEST_P(ScanWholeImage, IsOneExactBlock) {
    const whole_case& c = GetParam();
    const bytes block = make_block(c.data);
    ASSERT_EQ(to_hex(block), c.block_hex);
    const scan_result r = scan_exactly(block, all_blocks(4));
    const found_block* b = at_offset(r.blocks, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(same(*b, found_block{0, static_cast<uint32_t>(block.size()),
                                     static_cast<uint32_t>(c.data.size()), block[2]}));
}

const whole_case WHOLE[] = {
    {"AllLiterals", from_text("ABCD"), "04 00 00 41 42 43 44"},
    {"ZerosFromTheZeroBytes", bytes(10, 0), "0a 00 01 01 00 06"},
    {"LookAheadTakesTheLongerMatch", from_text("abcdXbcdefgYabcdefg"),
     "13 00 00 61 62 63 64 58 62 63 64 65 66 67 59 61 00 05 02"},
    {"MatchAtDistanceFour", from_text("abcdabcdXY"), "0a 00 00 61 62 63 64 00 00 00 58 59"},
    // A source in the zero bytes in front that runs on into the data: three zeros, then the
    // data's first bytes. The window's start (four zeros) agrees only as far as the zeros go.
    {"ZeroBytesIntoTheData", from_hex("41 42 43 44 00 00 00 41 42 43 44"),
     "0b 00 01 41 42 43 44 01 fd f3"},
    {"ZeroBytesIntoOneDataByte", from_hex("41 42 43 44 00 00 00 41"),
     "08 00 01 41 42 43 44 01 fd f0"},
    {"RunOfOneValue", bytes(200, 0x11), "c8 00 00 11 00 00 0f 4d 00 00 0f 4d 00 00 03"},
};

INSTANTIATE_TEST_SUITE_P(Blocks, ScanWholeImage, ::testing::ValuesIn(WHOLE),
                         [](const auto& info) { return std::string(info.param.name); });

// Four zero bytes as literals at data position 4093: the window's start there is 3 zero bytes in
// front of the data and then the data's first byte, which is not zero, so there is no 4-byte copy
// and the compressor writes literals.
TEST(Scan, ZeroLiteralsWhereTheZeroBytesInFrontAreTooFewForACopy) {
    bytes data = english_text(4093, 61);
    ASSERT_NE(data[0], 0);
    for (uint8_t b : from_hex("00 00 00 00 23 25 26")) {
        data.push_back(b);
    }
    const bytes block = make_block(data);
    ASSERT_EQ(to_hex(bytes(block.end() - 7, block.end())), "00 00 00 00 23 25 26");
    const scan_result r = scan_exactly(block, all_blocks(4));
    const found_block* b = at_offset(r.blocks, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->stored_length, block.size());
}

// A block of literals whose data repeats 4 bytes exactly 4096 bytes back, the window's far edge:
// the compressor writes a match there, so the block is no exact block. 4097 back is outside the
// window, and the block of literals is exact.
TEST(Scan, ARepeatAtTheWindowsEdgeIsAMatch) {
    for (const uint32_t distance : {WINDOW_SIZE, WINDOW_SIZE + 1}) {
        SCOPED_TRACE(distance);
        bytes data = random_alphabet(4300, 255, 62);
        for (uint8_t& b : data) {
            ++b;  // no zero byte: the control code is 0, and no copy from the zero bytes in front
        }
        std::copy_n(data.begin() + 50, 4, data.begin() + 50 + distance);
        bytes block = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8),
                       0};
        block.insert(block.end(), data.begin(), data.end());
        ASSERT_EQ(make_block(data) == block, distance > WINDOW_SIZE);
        const scan_result r = scan_exactly(block, all_blocks(32));
        EXPECT_EQ(at_offset(r.blocks, 0) != nullptr, distance > WINDOW_SIZE);
    }
}

// ---- What the conditions leave to recompression ----

// The offsets that meet every condition and are compressed again, on fixed images (the counts are
// the same on every platform and thread count). A weakened condition lets more offsets through to
// the compressor while the list stays right, so only a count shows it: each condition but one
// raises a count below when it is made to pass everything (the literal before a match, the longest
// match at its distance and the window's start on the small alphabets, a source in the zero bytes
// with code 0 on the zero runs, the literals without a copy and the smallest free code on all).
// zeros_not_from_window_start only spares the copy that the window's start would then refuse.
struct recompression_case {
    const char* name;
    bytes image;
    uint64_t exact;
    uint64_t most_recompressed;
};

class ScanConditions : public ::testing::TestWithParam<recompression_case> {};

TEST_P(ScanConditions, LeaveFewOffsetsToRecompression) {
    const recompression_case& c = GetParam();
    for (unsigned threads : {1u, 3u}) {
        const scan_result r = scan_exactly(c.image, all_blocks(4, threads));
        EXPECT_EQ(r.exact_blocks, c.exact) << threads;
        EXPECT_LE(r.recompressed, c.most_recompressed) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ScanConditions,
    ::testing::Values(recompression_case{"Mixed", mixed_image(3000).image, 167, 26},
                      recompression_case{"TwentyValues", random_alphabet(60000, 20, 22), 223, 127},
                      recompression_case{"TwelveValues", random_alphabet(60000, 12, 24), 322, 127},
                      recompression_case{"ZeroRunsAndPeriods",
                                         concat({random_alphabet(30000, 3, 5), zero_runs(30000, 6),
                                                 periodic(30000, 5, 7)}),
                                         0, 0},
                      // Blocks of literals are decided without recompression, every 3 bytes.
                      recompression_case{"HeadersBackToBack", back_to_back_headers(20000), 6338,
                                         0}),
    [](const auto& info) { return std::string(info.param.name); });

// A block of literals whose 4-byte strings share one hash slot of the scan's repeat table, more of
// them than a chain is walked for: the table cannot rule out a repeat, so the block goes on to
// recompression, which finds it exact.
TEST(ScanConditions, LiteralsTheRepeatTableCannotSettleAreRecompressed) {
    bytes data;
    const uint32_t slot_of_first = (0x04030201u * 2654435761u) >> 18;
    for (uint32_t v = 0x04030201u; data.size() < 4 * 12; ++v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        if (((v * 2654435761u) >> 18) == slot_of_first && b[0] && b[1] && b[2] && b[3]) {
            data.insert(data.end(), b, b + 4);
        }
    }
    const bytes block = make_block(data);
    ASSERT_EQ(block.size(), data.size() + HEADER_SIZE);  // literals only
    const scan_result r = scan_exactly(block, all_blocks(32));
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_TRUE(same(r.blocks[0], found_block{0, static_cast<uint32_t>(block.size()),
                                              static_cast<uint32_t>(data.size()), block[2]}));
    EXPECT_EQ(r.recompressed, 1u);
}

// ---- The listing rule ----

struct listing_case {
    const char* name;
    std::vector<found_block> exact;
    double max_ratio;
    std::vector<size_t> listed;  // offsets
};

class ListBlocks : public ::testing::TestWithParam<listing_case> {};

TEST_P(ListBlocks, KeepsTheBlocksThatSaveMost) {
    const listing_case& c = GetParam();
    scan_options o;
    o.max_ratio = c.max_ratio;
    std::vector<size_t> got;
    for (const found_block& b : list_blocks(c.exact, o)) {
        got.push_back(b.offset);
    }
    EXPECT_EQ(got, c.listed);
    o.all = true;
    EXPECT_EQ(list_blocks(c.exact, o).size(), c.exact.size());
}

// found_block: offset, stored length, size, code.
const listing_case LISTINGS[] = {
    {"RatioAtTheLimitIsListed", {{0, 90, 100, 0}, {200, 91, 100, 0}}, 0.9, {0}},
    {"RatioLimitIsAnOption", {{0, 90, 100, 0}, {200, 99, 100, 0}}, 1.0, {0, 200}},
    {"TouchingBlocksDoNotOverlap", {{0, 10, 100, 0}, {10, 10, 100, 0}}, 0.9, {0, 10}},
    {"OverlapKeepsTheOneThatSavesMore", {{0, 50, 100, 0}, {49, 10, 30, 0}}, 0.9, {0}},
    {"OverlapKeepsTheLaterOneIfItSavesMore", {{0, 50, 60, 0}, {20, 10, 30, 0}}, 0.9, {20}},
    {"EqualSavingsKeepTheLowerOffset", {{5, 20, 40, 0}, {10, 20, 40, 0}}, 0.9, {5}},
    // The middle one saves most and shuts out both neighbours, which do not overlap each other.
    {"ChainKeepsBothEnds", {{0, 60, 100, 0}, {50, 60, 200, 0}, {100, 60, 100, 0}}, 0.9, {50}},
    {"ChainWithoutTheMiddle",
     {{0, 60, 200, 0}, {50, 60, 100, 0}, {100, 60, 200, 0}},
     0.9,
     {0, 100}},
    {"ABlockInsideAnother", {{0, 100, 1000, 0}, {10, 5, 40, 0}, {200, 5, 40, 0}}, 0.9, {0, 200}},
};

INSTANTIATE_TEST_SUITE_P(Rule, ListBlocks, ::testing::ValuesIn(LISTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
