/* Takes one block out of a ROM image with the vorlane_gbc library: prints what lies at the offset
 * and, given an output file, writes the block's uncompressed bytes to it.
 *
 *   extract_block IMAGE OFFSET [OUTPUT]        for example: extract_block sample.gbc 0x100 out.bin
 */
#include <stdio.h>
#include <stdlib.h>

#include <vorlane_gbc.h>

/* Reads a whole file into a new buffer; null on failure. */
static unsigned char* read_file(const char* name, size_t* size) {
    FILE* f = fopen(name, "rb");
    unsigned char* data = NULL;
    long length;
    if (!f) {
        return NULL;
    }
    if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0) {
        rewind(f);
        data = malloc(length > 0 ? (size_t)length : 1);
        if (data && fread(data, 1, (size_t)length, f) != (size_t)length) {
            free(data);
            data = NULL;
        }
        *size = (size_t)length;
    }
    fclose(f);
    return data;
}

int main(int argc, char** argv) {
    size_t image_size = 0;
    size_t produced = 0;
    unsigned char* image;
    unsigned char* data;
    unsigned long offset;
    vorlane_gbc_block_info info;
    vorlane_gbc_status status;
    int result = 0;

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s IMAGE OFFSET [OUTPUT]\n", argv[0]);
        return 2;
    }
    image = read_file(argv[1], &image_size);
    if (!image) {
        fprintf(stderr, "Input file error\n");
        return 1;
    }
    offset = strtoul(argv[2], NULL, 0);

    status = vorlane_gbc_block_info_at(image, image_size, offset, &info);
    if (status != VORLANE_GBC_OK) {
        fprintf(stderr, "%s\n", vorlane_gbc_status_name(status));
        free(image);
        return 1;
    }
    printf(
        "vorlane_gbc %s: block at 0x%lx: size 0x%x, stored length 0x%x, control code 0x%02x, "
        "%s, %s\n",
        vorlane_gbc_version_string(), offset, (unsigned)info.size, (unsigned)info.stored_length,
        (unsigned)info.code, info.whole ? "whole" : "cut short",
        info.exact ? "exact" : "not exact");

    if (argc == 4) {
        data = malloc(VORLANE_GBC_MAX_DECOMPRESSED_SIZE);
        status = data ? vorlane_gbc_decompress(image, image_size, offset, data,
                                               VORLANE_GBC_MAX_DECOMPRESSED_SIZE, &produced)
                      : VORLANE_GBC_OUT_OF_MEMORY;
        if (status == VORLANE_GBC_OK) {
            FILE* out = fopen(argv[3], "wb");
            if (!out || fwrite(data, 1, produced, out) != produced || fclose(out) != 0) {
                fprintf(stderr, "Output file error\n");
                result = 1;
            }
        } else {
            fprintf(stderr, "%s\n", vorlane_gbc_status_name(status));
            result = 1;
        }
        free(data);
    }
    free(image);
    return result;
}
