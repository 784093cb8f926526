/* The public header compiled as C (C99, pedantic): every declaration is C, and a C program can
 * compress, place, inspect, decompress, replace and scan through it. Exits 0 when every check
 * holds; prints each failed check. */
#include <stdio.h>
#include <string.h>

#include "vorlane_gbc.h"

static int failures = 0;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

int main(void) {
    static unsigned char data[4000];
    static unsigned char image[8000];
    static unsigned char out[VORLANE_GBC_MAX_DECOMPRESSED_SIZE];
    const char* words[] = {"the ", "tile ", "map ", "of ", "a ", "town ", "\n"};
    size_t i, n = 0, length = 0, produced = 0, replaced = 0;
    vorlane_gbc_block_info info;
    vorlane_gbc_scan_options options;
    vorlane_gbc_scan_result result;
    vorlane_gbc_compressor* compressor;
    vorlane_gbc_status status = VORLANE_GBC_OK;
    static unsigned char built[8000], patch[256];
    vorlane_gbc_edit edit;
    vorlane_gbc_edit_result edit_result;
    vorlane_gbc_rebuild_summary summary;

    for (i = 0; n + 8 < sizeof data; ++i) {
        const char* w = words[(i * 7 + i / 5) % 7];
        memcpy(data + n, w, strlen(w));
        n += strlen(w);
    }

    CHECK(strcmp(vorlane_gbc_status_name(status), "OK") == 0);
    CHECK(strcmp(vorlane_gbc_status_name(VORLANE_GBC_FIT_ERROR), "Fit error") == 0);
    /* In C an enum holds any int: a value no status has is named as unknown. */
    CHECK(strcmp(vorlane_gbc_status_name((vorlane_gbc_status)17), "Unknown status") == 0);
    CHECK(strcmp(vorlane_gbc_status_name((vorlane_gbc_status)-1), "Unknown status") == 0);
    CHECK(strlen(vorlane_gbc_version_string()) > 0);
    CHECK(vorlane_gbc_version_number() >= 10000u);
    CHECK(vorlane_gbc_compress_bound(n) == n + VORLANE_GBC_HEADER_SIZE);

    /* A block at offset 100 of an image of 0xEE bytes. */
    memset(image, 0xEE, sizeof image);
    status =
        vorlane_gbc_compress(data, n, image + 100, sizeof image - 100, VORLANE_GBC_EXACT, &length);
    CHECK(status == VORLANE_GBC_OK);
    CHECK(length > VORLANE_GBC_HEADER_SIZE && length < n / 2);

    CHECK(vorlane_gbc_block_info_at(image, sizeof image, 100, &info) == VORLANE_GBC_OK);
    CHECK(info.size == n && info.stored_length == length && info.produced == n);
    CHECK(info.whole == 1 && info.exact == 1);

    CHECK(vorlane_gbc_decompress(image, sizeof image, 100, out, sizeof out, &produced) ==
          VORLANE_GBC_OK);
    CHECK(produced == n && memcmp(out, data, n) == 0);
    CHECK(vorlane_gbc_decompress(image, sizeof image, sizeof image - 1, out, sizeof out,
                                 &produced) == VORLANE_GBC_OFFSET_ERROR);

    /* The smallest block of the same data, through a reused compressor, fits in place. */
    compressor = vorlane_gbc_compressor_create();
    CHECK(compressor != NULL);
    CHECK(vorlane_gbc_compress_with(compressor, data, n, out, sizeof out, VORLANE_GBC_SMALLEST,
                                    &length) == VORLANE_GBC_OK);
    CHECK(length <= info.stored_length);
    vorlane_gbc_compressor_destroy(compressor);
    CHECK(vorlane_gbc_replace(image, sizeof image, 100, data, n, VORLANE_GBC_SMALLEST, &length,
                              &replaced) == VORLANE_GBC_OK);
    CHECK(replaced == info.stored_length);
    CHECK(vorlane_gbc_decompress(image, sizeof image, 100, out, sizeof out, &produced) ==
          VORLANE_GBC_OK);
    CHECK(produced == n && memcmp(out, data, n) == 0);

    /* Too little room: the length needed is told. */
    CHECK(vorlane_gbc_compress(data, n, out, 10, VORLANE_GBC_EXACT, &length) ==
          VORLANE_GBC_OUTPUT_CAPACITY_ERROR);
    CHECK(length > 10);

    vorlane_gbc_scan_options_init(&options);
    CHECK(options.min_size == 32 && options.all == 0);
    options.threads = 2;
    CHECK(vorlane_gbc_scan(image, sizeof image, &options, &result) == VORLANE_GBC_OK);
    for (i = 0; i < result.count; ++i) {
        CHECK(result.blocks[i].offset + result.blocks[i].stored_length <= sizeof image);
    }
    vorlane_gbc_scan_result_free(&result);
    CHECK(result.blocks == NULL && result.count == 0);

    /* A whole-image build with the block at 100 made of its first 40 bytes, and its patches. */
    edit.offset = 100;
    edit.data = data;
    edit.size = 40;
    CHECK(vorlane_gbc_rebuild(image, sizeof image, &edit, 1, 0, 0, built, sizeof built,
                              &edit_result, &summary) == VORLANE_GBC_OK);
    CHECK(edit_result.status == VORLANE_GBC_OK && edit_result.fate == VORLANE_GBC_FATE_EXACT);
    CHECK(summary.changed == 1 && summary.checksum == VORLANE_GBC_CHECKSUM_NO_HEADER);
    CHECK(vorlane_gbc_decompress(built, sizeof built, 100, out, sizeof out, &produced) ==
          VORLANE_GBC_OK);
    CHECK(produced == 40 && memcmp(out, data, 40) == 0);
    CHECK(vorlane_gbc_make_bps(image, sizeof image, built, sizeof built, NULL, 0, &length) ==
          VORLANE_GBC_OUTPUT_CAPACITY_ERROR);
    CHECK(length > 12 && length < 200);
    CHECK(vorlane_gbc_make_bps(image, sizeof image, built, sizeof built, patch, sizeof patch,
                               &length) == VORLANE_GBC_OK);
    CHECK(memcmp(patch, "BPS1", 4) == 0);
    CHECK(vorlane_gbc_make_ips(image, sizeof image, built, sizeof built, patch, sizeof patch,
                               &length) == VORLANE_GBC_OK);
    CHECK(memcmp(patch, "PATCH", 5) == 0 && memcmp(patch + length - 3, "EOF", 3) == 0);
    CHECK(vorlane_gbc_header_valid(built, sizeof built) == 0);
    vorlane_gbc_set_global_checksum(built, sizeof built);
    CHECK(vorlane_gbc_global_checksum_valid(built, sizeof built) == 1);
    CHECK(vorlane_gbc_crc32("123456789", 9) == 0xcbf43926u);

    /* Text through a table, both ways, and a refusal with its place. */
    {
        static const char table_file[] = "80=t\n81=h\n82=th\n/FF=[END]\n";
        vorlane_gbc_text_table* table = NULL;
        vorlane_gbc_text_problem problem;
        char* text = NULL;
        size_t text_size = 0;
        uint8_t* bytes = NULL;
        size_t size = 0;
        static const uint8_t message[] = {0x80, 0x81, 0x82, 0xFF};
        CHECK(vorlane_gbc_text_table_parse(table_file, sizeof table_file - 1, &table, &problem) ==
              VORLANE_GBC_OK);
        CHECK(vorlane_gbc_text_dump(table, message, sizeof message, &text, &text_size, NULL) ==
              VORLANE_GBC_OK);
        CHECK(text_size == 14 && strcmp(text, "<$80>hth[END]\n") == 0);
        CHECK(vorlane_gbc_text_insert(table, text, text_size, &bytes, &size, &problem) ==
              VORLANE_GBC_OK);
        CHECK(size == sizeof message && memcmp(bytes, message, size) == 0);
        vorlane_gbc_text_free(bytes);
        CHECK(vorlane_gbc_text_insert(table, "th\nx", 4, &bytes, &size, &problem) ==
              VORLANE_GBC_TEXT_ERROR);
        CHECK(problem.line == 1 && problem.column == 3);
        vorlane_gbc_text_free(text);
        vorlane_gbc_text_table_free(table);
    }

    return failures == 0 ? 0 : 1;
}
