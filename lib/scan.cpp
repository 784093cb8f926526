// Finding exact blocks in an image. (Placeholder until the scan lands: finds nothing.)
#include "scan.h"

scan_result scan_image(const uint8_t* image, size_t image_size, const scan_options& options) {
    (void)image;
    (void)options;
    scan_result r;
    r.offsets_examined = image_size;
    return r;
}
