// Building a new image from a base image and block edits.
#include "rebuild.h"

namespace vorlane {

rebuild_result rebuild_image(const uint8_t* image, size_t image_size,
                             const std::vector<block_edit>& edits, const rebuild_options&) {
    rebuild_result result;
    result.image.assign(image, image + image_size);
    (void)edits;
    return result;
}

}  // namespace vorlane
