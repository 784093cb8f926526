/*
 * vorlane_gbc: the block codec of the game's LZ format, as a library for C and C++.
 *
 * A block is: the uncompressed size (2 bytes, low byte first), a control code (1 byte), then a
 * token stream in which every byte equal to the control code opens a match token and every other
 * byte is a literal. Blocks sit in a ROM image at an offset, or in a buffer of their own.
 *
 * The exact block of some data is the one block these rules give: the control code is the
 * smallest byte value that does not occur in the data; at each position the block takes the
 * longest match (at most 96 bytes, never past the end of the data) that starts at one of the 4096
 * positions before it, the earliest of equally long ones, counting the 4096 zero bytes in front of
 * the data as positions; and it writes a literal instead where that match has fewer than 4 bytes
 * or where the match one byte later is strictly longer. The game's own blocks are exact blocks.
 *
 * Rules common to every function:
 *   - Every buffer comes with its size; nothing outside a buffer is read or written, and an
 *     output buffer is written only when the call returns VORLANE_GBC_OK.
 *   - Nothing is kept between calls and there is no global state: any function may be called from
 *     several threads at once, on different buffers or on the same input buffers.
 *   - Working memory comes from the heap, never from large stack frames. The functions that
 *     allocate say so; when memory runs out they return VORLANE_GBC_OUT_OF_MEMORY.
 *   - No C++ exception ever leaves a function of this header.
 *
 * Link: CMake `find_package(vorlane_gbc CONFIG)` and `vorlane_gbc::vorlane_gbc`, or pkg-config
 * `vorlane_gbc`.
 */
#ifndef VORLANE_GBC_H
#define VORLANE_GBC_H

#include <stddef.h>
#include <stdint.h>

/* VORLANE_GBC_API marks the functions that a shared build exports; nothing else is visible. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(VORLANE_GBC_BUILDING_SHARED)
#define VORLANE_GBC_API __declspec(dllexport)
#elif defined(VORLANE_GBC_SHARED)
#define VORLANE_GBC_API __declspec(dllimport)
#else
#define VORLANE_GBC_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define VORLANE_GBC_API __attribute__((visibility("default")))
#else
#define VORLANE_GBC_API
#endif

#ifdef __cplusplus
#define VORLANE_GBC_NOEXCEPT noexcept
extern "C" {
#else
#define VORLANE_GBC_NOEXCEPT
#endif

/* The most bytes one block can be made from. */
#define VORLANE_GBC_MAX_INPUT_SIZE 61440u
/* The size bytes and the control code in front of every token stream. */
#define VORLANE_GBC_HEADER_SIZE 3u
/* The most bytes that decompressing one block can produce: enough for every block. */
#define VORLANE_GBC_MAX_DECOMPRESSED_SIZE 65536u
/* The largest image, 4 GiB, that the library and the tool take: every byte of it has an offset of
 * 32 bits. A larger image is not scanned, and an offset at or above it names no block. */
#define VORLANE_GBC_MAX_IMAGE_SIZE ((uint64_t)1 << 32)

/* The result of every call that can fail. The values never change between versions. */
typedef enum vorlane_gbc_status {
    VORLANE_GBC_OK = 0,
    /* A null pointer where a buffer or a result is needed, or an unknown flag. */
    VORLANE_GBC_PARAMETERS_ERROR = 1,
    /* No size bytes at the offset: fewer than 2 bytes of the image lie there, or the offset is at
     * or above VORLANE_GBC_MAX_IMAGE_SIZE. */
    VORLANE_GBC_OFFSET_ERROR = 2,
    /* More than VORLANE_GBC_MAX_INPUT_SIZE bytes to compress (or an image larger than
     * VORLANE_GBC_MAX_IMAGE_SIZE to scan). */
    VORLANE_GBC_INPUT_SIZE_ERROR = 3,
    /* The input holds all 256 byte values, so no control code is free. */
    VORLANE_GBC_CONTROL_CODE_ERROR = 4,
    /* The block made does not read back as the input. Never expected; reported, not written. */
    VORLANE_GBC_VERIFY_ERROR = 5,
    /* vorlane_gbc_replace: the new block is longer than the block at the offset, or no whole
     * block lies there. */
    VORLANE_GBC_FIT_ERROR = 6,
    /* The output buffer's capacity is smaller than the result. */
    VORLANE_GBC_OUTPUT_CAPACITY_ERROR = 7,
    /* The heap could not give the working memory. */
    VORLANE_GBC_OUT_OF_MEMORY = 8,
    /* Anything else that went wrong inside, such as a scan thread that could not be started. */
    VORLANE_GBC_INTERNAL_ERROR = 9,
    /* vorlane_gbc_rebuild: an edit that cannot be made as asked: no whole block at its offset,
     * more than VORLANE_GBC_MAX_INPUT_SIZE bytes of data, all 256 byte values in the data, or an
     * old block that overlaps another edit's. */
    VORLANE_GBC_EDIT_ERROR = 10,
    /* vorlane_gbc_rebuild: the old block overlaps the cartridge header (0x100..0x14f) of an image
     * whose header is valid. */
    VORLANE_GBC_HEADER_ERROR = 11,
    /* vorlane_gbc_rebuild_moving: a pointer site that does not hold its block's address (and
     * bank), lies past the image, inside an edit's old block, free space or the cartridge header,
     * or overlaps another site. */
    VORLANE_GBC_POINTER_ERROR = 12,
    /* vorlane_gbc_rebuild_moving: a free range that overlaps an edit's old block, another range or
     * the cartridge header, or lies past the image; or a block that must move and fits in no free
     * range. */
    VORLANE_GBC_FREE_SPACE_ERROR = 13,
    /* vorlane_gbc_text_table_parse: a line of the table file that is refused. */
    VORLANE_GBC_TABLE_ERROR = 14,
    /* vorlane_gbc_text_insert: a character of the text that no entry of the table covers, or
     * bytes that are not UTF-8. */
    VORLANE_GBC_TEXT_ERROR = 15,
    /* vorlane_gbc_scan_with_progress: the progress function asked the scan to stop. */
    VORLANE_GBC_CANCELLED = 16
} vorlane_gbc_status;

/* The text for a status, as the command-line tool prints it ("Parameters error", "Offset error",
 * "Input size error", "Control code error", "Verify error", "Fit error"; for the library's own:
 * "Output capacity error", "Out of memory", "Internal error", "Edit error", "Header error",
 * "Pointer error", "Free space error", "Table error", "Text error", "Cancelled"; "OK"
 * for VORLANE_GBC_OK). A static string; "Unknown status" for a value outside the enum. */
VORLANE_GBC_API const char* vorlane_gbc_status_name(vorlane_gbc_status status) VORLANE_GBC_NOEXCEPT;

/* The library's version: "1.0.0", and major * 10000 + minor * 100 + patch (10000). */
VORLANE_GBC_API const char* vorlane_gbc_version_string(void) VORLANE_GBC_NOEXCEPT;
VORLANE_GBC_API unsigned vorlane_gbc_version_number(void) VORLANE_GBC_NOEXCEPT;

/* ---- Compression ---- */

/* Flags for the compress functions. */
/* The exact block (see the top of this header): matches of 4..96 bytes. */
#define VORLANE_GBC_EXACT 0u
/* The smallest block that the format can express for the data (matches of 4..274 bytes, every
 * window distance): a valid block, never longer than the exact block, and in general another. */
#define VORLANE_GBC_SMALLEST 1u

/* The capacity that is always enough for the block of `input_size` bytes: input_size + 3. */
VORLANE_GBC_API size_t vorlane_gbc_compress_bound(size_t input_size) VORLANE_GBC_NOEXCEPT;

/* Makes one block, header included, of the `input_size` bytes at `input` (null is allowed for 0
 * bytes) into `block`, which has room for `block_capacity` bytes, and sets `*block_length`.
 * `flags` is VORLANE_GBC_EXACT or VORLANE_GBC_SMALLEST. The block is decoded again and compared
 * with the input before it is handed over.
 * Errors: PARAMETERS (null pointers, unknown flags), INPUT_SIZE (above 61440 bytes),
 * CONTROL_CODE (all 256 byte values occur), OUTPUT_CAPACITY (the block is longer than
 * `block_capacity`: `*block_length` then holds its length, and `block` is untouched), VERIFY,
 * OUT_OF_MEMORY.
 * Allocates its working memory for the call (about 4.4 MiB exact, 3.7 MiB smallest, and 192 KiB
 * for the block and its read-back check), and frees it before returning. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_compress(const void* input, size_t input_size,
                                                        void* block, size_t block_capacity,
                                                        unsigned flags,
                                                        size_t* block_length) VORLANE_GBC_NOEXCEPT;

/* Working memory for compressing many blocks, made once and reused. One compressor serves one
 * call at a time; give each thread its own. It keeps nothing from one block that changes the
 * next one's bytes. */
typedef struct vorlane_gbc_compressor vorlane_gbc_compressor;

/* Allocates a compressor (about 4.4 MiB); null when memory runs out. */
VORLANE_GBC_API vorlane_gbc_compressor* vorlane_gbc_compressor_create(void) VORLANE_GBC_NOEXCEPT;
/* Frees a compressor; null is allowed. */
VORLANE_GBC_API void vorlane_gbc_compressor_destroy(vorlane_gbc_compressor* compressor)
    VORLANE_GBC_NOEXCEPT;

/* vorlane_gbc_compress with the compressor's memory: VORLANE_GBC_EXACT allocates nothing but
 * 128 KiB for the read-back check; VORLANE_GBC_SMALLEST still allocates its parse's memory for
 * the call. A null compressor is a PARAMETERS error. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_compress_with(
    vorlane_gbc_compressor* compressor, const void* input, size_t input_size, void* block,
    size_t block_capacity, unsigned flags, size_t* block_length) VORLANE_GBC_NOEXCEPT;

/* ---- Blocks in an image ---- */

/* What lies at an offset of an image, read as the tool's `d` mode reads it: the two size bytes,
 * then at most size + 1 stream bytes, with zeros for any that lie past the image's end. */
typedef struct vorlane_gbc_block_info {
    uint32_t size;          /* the uncompressed size from the header */
    uint32_t stored_length; /* size bytes + control code + the stream bytes the decoder consumes */
    uint32_t produced;      /* the bytes that decompressing gives: size, or more when the last
                               token runs past it (up to 65536) */
    uint8_t code;           /* the control code (0 when it lies past the image's end) */
    uint8_t whole;          /* 1 when the header and every consumed stream byte lie inside the
                               image and the stream reaches its size; else 0 */
    uint8_t exact;          /* 1 when the block is whole and byte for byte what
                               VORLANE_GBC_EXACT writes for the bytes it decodes to; else 0 */
} vorlane_gbc_block_info;

/* Fills `*info` for the block at `offset` of the `image_size` bytes of `image`.
 * Errors: PARAMETERS (null pointers), OFFSET (fewer than 2 bytes at the offset), OUT_OF_MEMORY.
 * Allocates 128 KiB for the call, and the compressor's memory (about 4.4 MiB) for the `exact`
 * check of a whole block. */
VORLANE_GBC_API vorlane_gbc_status
vorlane_gbc_block_info_at(const void* image, size_t image_size, size_t offset,
                          vorlane_gbc_block_info* info) VORLANE_GBC_NOEXCEPT;

/* Decompresses the block at `offset` of the `image_size` bytes of `image` into `output`, which has
 * room for `output_capacity` bytes, and sets `*output_size` to the number of bytes produced: the
 * bytes that the tool's `d` mode writes (the header's size, or more when the last token runs past
 * it; VORLANE_GBC_MAX_DECOMPRESSED_SIZE is always enough). Any bytes decode to something: stream
 * bytes past the image's end read as zero, as in `d` mode; block_info tells whether the block is
 * whole.
 * Errors: PARAMETERS (null pointers; `output` may be null when `output_capacity` is 0), OFFSET
 * (fewer than 2 bytes at the offset), OUTPUT_CAPACITY (`*output_size` then holds the number of
 * bytes needed, and `output` is untouched), OUT_OF_MEMORY.
 * Allocates 128 KiB for the call. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_decompress(const void* image, size_t image_size,
                                                          size_t offset, void* output,
                                                          size_t output_capacity,
                                                          size_t* output_size) VORLANE_GBC_NOEXCEPT;

/* Compresses the `input_size` bytes at `input` (`flags` as for vorlane_gbc_compress) and writes
 * the block into the `image_size` bytes of `image` at `offset`, in place, only if a whole block
 * lies there now and the new block is no longer than its stored length; bytes of the old block
 * past the new block's end are left as they are. Sets `*block_length` to the new block's length
 * (also on FIT). `replaced_length` may be null; else it receives the old block's stored length
 * (0 when no whole block lies there).
 * Errors: those of vorlane_gbc_compress (checked first); OFFSET for an offset at or above
 * VORLANE_GBC_MAX_IMAGE_SIZE; FIT when the new block is longer than the block at the offset, or no
 * whole block lies there, also where fewer than 2 bytes of the image do (as the tool's `c --fit`
 * says "Fit error" for any offset without a whole block); OUT_OF_MEMORY. On any error the image is
 * untouched. Allocates as vorlane_gbc_compress and vorlane_gbc_block_info_at do. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_replace(
    void* image, size_t image_size, size_t offset, const void* input, size_t input_size,
    unsigned flags, size_t* block_length, size_t* replaced_length) VORLANE_GBC_NOEXCEPT;

/* ---- Finding blocks in an image ---- */

/* Which exact blocks a scan lists. */
typedef struct vorlane_gbc_scan_options {
    uint32_t min_size; /* fewest uncompressed bytes a listed block has (default 32) */
    double max_ratio;  /* most stored length / size a listed block has (default 0.9); where two
                          such blocks overlap, only the one that saves more is listed */
    int all;           /* non-zero: every exact block of min_size or more, overlapping or not,
                          whatever its ratio (default 0) */
    unsigned threads;  /* worker threads; 0 (the default) = one per hardware thread */
} vorlane_gbc_scan_options;

/* Sets `*options` to the defaults above. */
VORLANE_GBC_API void vorlane_gbc_scan_options_init(vorlane_gbc_scan_options* options)
    VORLANE_GBC_NOEXCEPT;

/* One block that a scan found. */
typedef struct vorlane_gbc_found_block {
    uint32_t offset;        /* of the first size byte */
    uint32_t stored_length; /* size bytes + control code + stream */
    uint32_t size;          /* uncompressed */
    uint8_t code;           /* control code */
} vorlane_gbc_found_block;

/* A scan's result. The library allocates `blocks`; free it with vorlane_gbc_scan_result_free. */
typedef struct vorlane_gbc_scan_result {
    vorlane_gbc_found_block* blocks; /* `count` blocks in ascending offset order; null if none */
    size_t count;
    uint64_t offsets_examined; /* offsets looked at */
    uint64_t exact_blocks;     /* exact blocks of min_size or more, before the listing rule */
} vorlane_gbc_scan_result;

/* Finds every offset of the `image_size` bytes of `image` at which a block lies wholly inside the
 * image and is byte for byte what VORLANE_GBC_EXACT writes for the bytes it decodes to, and lists
 * them as `options` says (null: the defaults) into `*result`. The result is the same for every
 * thread count. On an error `*result` is left empty (null blocks, count 0).
 * Errors: PARAMETERS (null pointers), INPUT_SIZE (an image larger than VORLANE_GBC_MAX_IMAGE_SIZE),
 * OUT_OF_MEMORY, INTERNAL (a thread could not be started).
 * Allocates the result and the workers' memory; starts and joins its threads within the call. */
VORLANE_GBC_API vorlane_gbc_status
vorlane_gbc_scan(const void* image, size_t image_size, const vorlane_gbc_scan_options* options,
                 vorlane_gbc_scan_result* result) VORLANE_GBC_NOEXCEPT;

/* Told how far a scan has come: every offset below `offsets_done` of the `offsets_total` of the
 * image is decided. Returns non-zero to go on, 0 to stop the scan. */
typedef int (*vorlane_gbc_scan_progress_fn)(void* context, uint64_t offsets_done,
                                            uint64_t offsets_total);

/* vorlane_gbc_scan, calling `progress` (null: never) with `context` after each piece of the image
 * (16 KiB of offsets), from the scan's threads but one call at a time, the offsets done never
 * going back; and once more with offsets_done = offsets_total when the list is complete. When it
 * returns 0, the scan stops within a piece per thread and returns CANCELLED with `*result` empty.
 * Errors: those of vorlane_gbc_scan, and CANCELLED. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_scan_with_progress(
    const void* image, size_t image_size, const vorlane_gbc_scan_options* options,
    vorlane_gbc_scan_progress_fn progress, void* context,
    vorlane_gbc_scan_result* result) VORLANE_GBC_NOEXCEPT;

/* Frees the blocks of a scan's result and empties it; null, or an empty result, is allowed. */
VORLANE_GBC_API void vorlane_gbc_scan_result_free(vorlane_gbc_scan_result* result)
    VORLANE_GBC_NOEXCEPT;

/* ---- Tiles ---- */

/* The Game Boy's 8x8 tiles, rows from the top: in 2bpp two bytes a row (bit 0 of the row's eight
 * colour indices, then bit 1, the leftmost pixel in the most significant bit), 16 bytes a tile;
 * in 1bpp one byte a row, 8 bytes a tile. */
typedef struct vorlane_gbc_tile_layout {
    unsigned bpp;   /* bits per pixel: 2 or 1 */
    uint32_t width; /* tiles to a row of the picture: 1 to 4096 */
    int tall;       /* non-zero: 8x16 pairs, a tile above the one after it, as 8x16 sprites are
                       stored; rows of pairs are 16 pixels high */
} vorlane_gbc_tile_layout;

/* The picture of the tiles in the `tiles_size` bytes at `tiles` (a whole number of tiles; null is
 * allowed for 0 bytes): one colour index (0..2^bpp - 1) a byte, row by row from the top, into
 * `pixels` (room for `pixels_capacity` bytes), every row as wide as the layout, the last row of
 * tiles padded with index 0; at least one row of tiles. Sets `*width` and `*height` in pixels, also
 * on OUTPUT_CAPACITY (call with a capacity of 0 to learn them). This is the picture of the
 * command line's --to-png.
 * Errors: PARAMETERS (null pointers, a bpp other than 1 or 2, a width outside 1..4096),
 * INPUT_SIZE (not a whole number of tiles, or a picture more than 2^31 - 1 pixels high),
 * OUTPUT_CAPACITY (fewer than width * height bytes). Allocates nothing. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_tiles_to_pixels(
    const void* tiles, size_t tiles_size, const vorlane_gbc_tile_layout* layout, void* pixels,
    size_t pixels_capacity, uint32_t* width, uint32_t* height) VORLANE_GBC_NOEXCEPT;

/* ---- Building a whole image ---- */

/* One block edit: the offset of the old block (its first size byte) and its new uncompressed
 * bytes. */
typedef struct vorlane_gbc_edit {
    size_t offset;
    const void* data; /* may be null when size is 0 */
    size_t size;
} vorlane_gbc_edit;

/* Flags for vorlane_gbc_rebuild. */
/* Only exact blocks: a changed block whose exact block does not fit fails, instead of being
 * written as the smallest block. */
#define VORLANE_GBC_EXACT_ONLY 1u

/* What became of an edit (vorlane_gbc_edit_result.fate). */
#define VORLANE_GBC_FATE_UNCHANGED 0u /* the data is the old block's: its bytes are left */
#define VORLANE_GBC_FATE_EXACT 1u     /* the exact block, written over the old one */
#define VORLANE_GBC_FATE_SMALLEST 2u  /* the smallest block (the exact one did not fit) */
#define VORLANE_GBC_FATE_MOVED 3u     /* written into free space, its pointers rewritten */

/* Room for a failure's reason, its terminating zero included. */
#define VORLANE_GBC_REASON_SIZE 160u

typedef struct vorlane_gbc_edit_result {
    vorlane_gbc_status status;  /* OK, or why this edit failed: FIT (the new block is longer than
                                   the old one; the reason gives the lengths), EDIT, HEADER,
                                   OFFSET (the offset lies past the image), VERIFY */
    uint32_t old_stored_length; /* when the image was built: the old block's stored length */
    uint32_t new_stored_length; /* ... and the stored length of the block written */
    unsigned fate;              /* ... and a VORLANE_GBC_FATE_ value */
    char reason[VORLANE_GBC_REASON_SIZE]; /* "" on OK; else one line for the user, without the
                                             offset, cut to fit */
    size_t new_offset;         /* when built: where the block is (the offset unless moved) */
    size_t pointers_rewritten; /* ... and, when moved, how many pointers now lead there */
} vorlane_gbc_edit_result;

/* The global checksum of a built image (vorlane_gbc_rebuild_summary.checksum). */
#define VORLANE_GBC_CHECKSUM_NO_HEADER 0u  /* no valid cartridge header: bytes left as they were */
#define VORLANE_GBC_CHECKSUM_KEPT_WRONG 1u /* the image's was wrong, and is left as it was */
#define VORLANE_GBC_CHECKSUM_UPDATED 2u    /* the image's was right, and is set right again */

typedef struct vorlane_gbc_rebuild_summary {
    size_t failed_edits;       /* edits whose status is not OK */
    size_t changed;            /* edits whose block was written (fate EXACT or SMALLEST) */
    unsigned checksum;         /* a VORLANE_GBC_CHECKSUM_ value */
    size_t moved;              /* edits whose block was moved (fate MOVED) */
    size_t failed_free_ranges; /* free ranges refused (FREE_SPACE) */
    char free_reason[VORLANE_GBC_REASON_SIZE]; /* the one of the lowest start, or "" */
} vorlane_gbc_rebuild_summary;

/* Builds a new image from the `image_size` bytes of `image` and `edit_count` edits (any order),
 * all or nothing, into `output` (room for `output_capacity` bytes, at least `image_size`; it may
 * be `image` itself). For each edit, the old block at its offset is read as
 * vorlane_gbc_block_info_at reads it and must be whole. Data that is what the old block decodes
 * to leaves it byte for byte; changed data becomes the exact block where that is no longer than
 * the old block's stored length, else (without VORLANE_GBC_EXACT_ONLY) the smallest block where
 * that is. Bytes of an old block past a shorter new block are left as they were. Every new block
 * reads back as its data. Where the image has a valid cartridge header and a right global
 * checksum, the output's global checksum is set right. The result is the same for every thread
 * count (`threads`: 0 = one per hardware thread).
 * `results` (may be null) receives one entry per edit, in the order of `edits`; `summary` (may be
 * null) the counts. When any edit fails, every edit is still examined, `output` is untouched, and
 * the call returns the status of the failure at the lowest offset.
 * Errors: PARAMETERS (null pointers, unknown flags), OUTPUT_CAPACITY (`output_capacity` is below
 * `image_size`), the edits' statuses above, OUT_OF_MEMORY.
 * Allocates a copy of the image, the blocks, and the compressor's memory per thread; starts and
 * joins its threads within the call. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_rebuild(
    const void* image, size_t image_size, const vorlane_gbc_edit* edits, size_t edit_count,
    unsigned flags, unsigned threads, void* output, size_t output_capacity,
    vorlane_gbc_edit_result* results, vorlane_gbc_rebuild_summary* summary) VORLANE_GBC_NOEXCEPT;

/* ---- Moving blocks into free space ---- */

/* The image is made of 16 KiB banks: offset o lies in bank o / 0x4000. Code sees bank 0 at
 * addresses 0x0000..0x3fff (the offset) and a bank b >= 1 at 0x4000..0x7fff (0x4000 + o - b *
 * 0x4000). A pointer site holds that address, low byte first, and, for the forms with one, the
 * bank number in a byte of its own. */
#define VORLANE_GBC_POINTER_LE16 0u      /* the address only: the block stays in its bank */
#define VORLANE_GBC_POINTER_LE16_BANK 1u /* the address, then the bank byte */
#define VORLANE_GBC_POINTER_BANK_LE16 2u /* the bank byte, then the address */

typedef struct vorlane_gbc_pointer {
    size_t at;     /* the site's first byte */
    unsigned form; /* a VORLANE_GBC_POINTER_ value */
} vorlane_gbc_pointer;

/* The pointers that lead to one edit's block. */
typedef struct vorlane_gbc_edit_pointers {
    const vorlane_gbc_pointer* pointers; /* may be null when count is 0 */
    size_t count;
} vorlane_gbc_edit_pointers;

/* Bytes that moved blocks may be written to: start..end, end the last free byte. */
typedef struct vorlane_gbc_free_range {
    size_t start;
    size_t end;
} vorlane_gbc_free_range;

/* vorlane_gbc_rebuild, and blocks that grew are moved: a changed block that fits its old place
 * neither as the exact nor as the smallest block, and has pointers (`pointers[i]` for `edits[i]`;
 * `pointers` may be null for none at all), is written into the free ranges: the exact block, or
 * the smallest where only that fits, at the lowest offset where it fits inside one bank (its own
 * bank when any pointer is LE16; banks 0..0xff for the forms with a bank byte), blocks taken in
 * ascending offset; every pointer is rewritten to lead there. The old place is left as it was. A
 * block without pointers that does not fit fails as in vorlane_gbc_rebuild.
 * Checked first, and each a failure: every pointer of every edit (moved or not) must lie inside the
 * image, outside every edit's old block, every free range and the cartridge header, hold the
 * block's address (and bank), and overlap no other site (POINTER); the free ranges must lie inside
 * the image and overlap no edit's old block, no other range and not the header (FREE_SPACE, in
 * `summary->failed_free_ranges` and `free_reason`); a block that must move and fits in no range
 * fails with FREE_SPACE, its reason giving the bytes needed and the largest piece left.
 * Errors: those of vorlane_gbc_rebuild (PARAMETERS also for an unknown form, or null pointers or
 * ranges with a count), POINTER, FREE_SPACE. The same image for every thread count. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_rebuild_moving(
    const void* image, size_t image_size, const vorlane_gbc_edit* edits, size_t edit_count,
    const vorlane_gbc_edit_pointers* pointers, const vorlane_gbc_free_range* free,
    size_t free_count, unsigned flags, unsigned threads, void* output, size_t output_capacity,
    vorlane_gbc_edit_result* results, vorlane_gbc_rebuild_summary* summary) VORLANE_GBC_NOEXCEPT;

/* ---- Pointer tables ---- */

/* A game's table of pointers: `count` slots of one form (a VORLANE_GBC_POINTER_ value), `stride`
 * bytes apart (0: the form's size, 2 or 3), from `at` on. For LE16, `bank` (0: none) is the bank
 * of its addresses at 0x4000..0x7fff; without one they lie in the table's own bank (bank 1 for a
 * table in bank 0). Addresses below 0x4000 lie in bank 0. A slot whose two address bytes are
 * 0x0000 or 0xffff is null: "no entry", it leads nowhere. */
typedef struct vorlane_gbc_pointer_table {
    size_t at;
    size_t count;
    unsigned form;
    size_t stride;
    size_t bank;
} vorlane_gbc_pointer_table;

/* The table failures of a build (vorlane_gbc_rebuild_tables). */
typedef struct vorlane_gbc_table_summary {
    size_t failed; /* tables and slots refused (POINTER) */
    size_t offset; /* the lowest one's: the table's first byte or the slot's */
    char reason[VORLANE_GBC_REASON_SIZE]; /* its reason, or "" */
} vorlane_gbc_table_summary;

/* vorlane_gbc_rebuild_moving, and every slot of the `table_count` tables that is not null is a
 * pointer of the edit whose offset its value leads to, after that edit's own pointers: checked
 * and rewritten as they are. Each a POINTER failure, counted in `table_summary` (may be null): a
 * table with no slots, a stride below its form's size, a bank with a form that has a bank byte,
 * one that leaves the image, or whose bytes (first to last) overlap the cartridge header, a free
 * range, an edit's old block or another table; a slot whose value leads to no edit's offset.
 * Errors: those of vorlane_gbc_rebuild_moving (PARAMETERS also for null tables with a count, or an
 * unknown form). Without tables it is vorlane_gbc_rebuild_moving. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_rebuild_tables(
    const void* image, size_t image_size, const vorlane_gbc_edit* edits, size_t edit_count,
    const vorlane_gbc_edit_pointers* pointers, const vorlane_gbc_free_range* free,
    size_t free_count, const vorlane_gbc_pointer_table* tables, size_t table_count, unsigned flags,
    unsigned threads, void* output, size_t output_capacity, vorlane_gbc_edit_result* results,
    vorlane_gbc_rebuild_summary* summary,
    vorlane_gbc_table_summary* table_summary) VORLANE_GBC_NOEXCEPT;

/* A table that vorlane_gbc_find_tables found: its stride is set, and its bank where its LE16 slots
 * lead into a bank that is not the table's own. */
typedef struct vorlane_gbc_found_table {
    vorlane_gbc_pointer_table table;
    size_t blocks;   /* slots that lead to exact blocks (the others are null) */
    size_t distinct; /* different blocks they lead to */
} vorlane_gbc_found_table;

/* The tables found. The library allocates `tables`; free it with vorlane_gbc_table_list_free. */
typedef struct vorlane_gbc_table_list {
    vorlane_gbc_found_table* tables; /* `count` tables, largest first; null if none */
    size_t count;
} vorlane_gbc_table_list;

/* Finds the pointer tables of the image: runs of slots of one form and stride (the form's size to
 * 16) that lie in one bank and whose values all lead to exact blocks of at least `min_size` bytes
 * (any ratio), or are null (at most 8 in a row, never first or last), with at least `min_count`
 * (2 or more) slots that lead to blocks and two different blocks, lying apart (three for LE16
 * slots that all lead into one bank other than the table's own: the table's bank). Of runs that
 * share a byte of their slots the one with more slots is kept (then a form with a bank byte, the
 * smaller stride, the lower offset). Largest first, then by offset. The result is the same for
 * every thread count. On an error `*result` is left empty. Errors: PARAMETERS (null pointers,
 * `min_count` below 2), INPUT_SIZE (an image larger than VORLANE_GBC_MAX_IMAGE_SIZE),
 * OUT_OF_MEMORY, INTERNAL (a thread could not be started). Allocates the result, the scan's memory
 * and a few bits per image byte. */
VORLANE_GBC_API vorlane_gbc_status
vorlane_gbc_find_tables(const void* image, size_t image_size, size_t min_count, uint32_t min_size,
                        unsigned threads, vorlane_gbc_table_list* result) VORLANE_GBC_NOEXCEPT;

/* Frees the tables of a result and empties it; null, or an empty result, is allowed. */
VORLANE_GBC_API void vorlane_gbc_table_list_free(vorlane_gbc_table_list* result)
    VORLANE_GBC_NOEXCEPT;

/* ---- Patches ---- */

/* Writes the BPS patch that makes the `target_size` bytes of `target` from the `source_size`
 * bytes of `source` into `patch` (room for `patch_capacity` bytes) and sets `*patch_size`: "BPS1",
 * the sizes, the actions and the CRC-32s of source, target and patch, as every BPS patcher
 * applies it. OUTPUT_CAPACITY when the patch is longer than `patch_capacity`: `*patch_size` then
 * holds its length, and `patch` is untouched (call with a capacity of 0 to learn the length).
 * Errors: PARAMETERS (null pointers; `patch` may be null when `patch_capacity` is 0),
 * OUTPUT_CAPACITY, OUT_OF_MEMORY. Allocates the patch for the call. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_make_bps(const void* source, size_t source_size,
                                                        const void* target, size_t target_size,
                                                        void* patch, size_t patch_capacity,
                                                        size_t* patch_size) VORLANE_GBC_NOEXCEPT;

/* As vorlane_gbc_make_bps, an IPS patch: "PATCH", records, "EOF"; no record begins at 0x454f46
 * (it would read as "EOF"). A target shorter than the source is expressed by the truncation
 * extension: its 3-byte size after "EOF" (patchers without it leave the source's size).
 * Errors: those of vorlane_gbc_make_bps, and INPUT_SIZE when either image is larger than IPS's
 * 16 MiB (0x1000000 bytes). */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_make_ips(const void* source, size_t source_size,
                                                        const void* target, size_t target_size,
                                                        void* patch, size_t patch_capacity,
                                                        size_t* patch_size) VORLANE_GBC_NOEXCEPT;

/* ---- Text through table files ---- */

/* A table file read once: UTF-8 lines `HEX=text` (1 to 4 bytes, most significant first), `*HEX` (a
 * line break), `/HEX` or `/HEX=label` (an end token), `#` comments and blank lines; LF or CRLF, a
 * BOM allowed. Dump and insert are exact both ways: inserting what a dump writes gives its bytes
 * back, for every table and every byte string, also after an editor adds or drops the final line
 * break, turns LF into CRLF or adds a BOM. A raw byte is written `<$XX>`. docs/text.md has the
 * rules. A table is only read by the functions below: one may be used from several threads. */
typedef struct vorlane_gbc_text_table vorlane_gbc_text_table;

/* Where and why a table or a text was refused: the line (from 1), the column (from 1, counted in
 * characters; 0 for a table) and the reason, NUL-terminated (cut short if longer). */
typedef struct vorlane_gbc_text_problem {
    size_t line;
    size_t column;
    char reason[256];
} vorlane_gbc_text_problem;

/* Reads the `file_size` bytes of a table file into a new table in `*table`; free it with
 * vorlane_gbc_text_table_free. On TABLE `*problem` (which may be null) says where and why and
 * `*table` is null.
 * Errors: PARAMETERS (null table, or null file with a size), TABLE, OUT_OF_MEMORY. Allocates. */
VORLANE_GBC_API vorlane_gbc_status
vorlane_gbc_text_table_parse(const void* file, size_t file_size, vorlane_gbc_text_table** table,
                             vorlane_gbc_text_problem* problem) VORLANE_GBC_NOEXCEPT;

/* Frees a table; null is allowed. */
VORLANE_GBC_API void vorlane_gbc_text_table_free(vorlane_gbc_text_table* table)
    VORLANE_GBC_NOEXCEPT;

/* The `size` bytes as text: at each position the longest code with an entry, a raw escape
 * `<$XX>` for a byte with none and for exactly the pieces that would read back as other bytes.
 * `*text` receives `*text_size` bytes of UTF-8 and a NUL after them, allocated by the library:
 * free it with vorlane_gbc_text_free. `text_bytes`, if not null, receives how many of the bytes
 * were written as entry text (a block reads as text when that is nine in ten or more).
 * Errors: PARAMETERS (null table, text or text_size, or null bytes with a size), OUT_OF_MEMORY. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_text_dump(const vorlane_gbc_text_table* table,
                                                         const void* bytes, size_t size,
                                                         char** text, size_t* text_size,
                                                         size_t* text_bytes) VORLANE_GBC_NOEXCEPT;

/* The text's bytes: at each position a raw escape, else the longest entry text (of equal texts
 * the entry listed first). `*bytes` receives `*size` bytes allocated by the library (free them
 * with vorlane_gbc_text_free; null when there are none). On TEXT `*problem` (which may be null)
 * says where and why, and `*bytes` is null.
 * Errors: PARAMETERS (null table, bytes or size, or null text with a size), TEXT, OUT_OF_MEMORY. */
VORLANE_GBC_API vorlane_gbc_status vorlane_gbc_text_insert(
    const vorlane_gbc_text_table* table, const char* text, size_t text_size, uint8_t** bytes,
    size_t* size, vorlane_gbc_text_problem* problem) VORLANE_GBC_NOEXCEPT;

/* Frees what vorlane_gbc_text_dump or vorlane_gbc_text_insert allocated; null is allowed. */
VORLANE_GBC_API void vorlane_gbc_text_free(void* buffer) VORLANE_GBC_NOEXCEPT;

/* ---- The cartridge header and image checksums ---- */

/* 1 when the image is at least 0x150 bytes long and its header checksum at 0x14d (over
 * 0x134..0x14c: x = x - byte - 1) is right; else 0 (also for a null image). */
VORLANE_GBC_API int vorlane_gbc_header_valid(const void* image,
                                             size_t image_size) VORLANE_GBC_NOEXCEPT;
/* The 16-bit sum of every byte of the image but 0x14e and 0x14f (0 for a null image). */
VORLANE_GBC_API uint16_t vorlane_gbc_global_checksum(const void* image,
                                                     size_t image_size) VORLANE_GBC_NOEXCEPT;
/* 1 when the image is at least 0x150 bytes long and 0x14e..0x14f (high byte first) holds its
 * global checksum; else 0. */
VORLANE_GBC_API int vorlane_gbc_global_checksum_valid(const void* image,
                                                      size_t image_size) VORLANE_GBC_NOEXCEPT;
/* Writes the global checksum at 0x14e..0x14f, high byte first; nothing on an image shorter than
 * 0x150 bytes or a null one. */
VORLANE_GBC_API void vorlane_gbc_set_global_checksum(void* image,
                                                     size_t image_size) VORLANE_GBC_NOEXCEPT;
/* The CRC-32 of the bytes (zlib's; 0 for none). */
VORLANE_GBC_API uint32_t vorlane_gbc_crc32(const void* data, size_t size) VORLANE_GBC_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
