// A test build's fault: with VORLANE_TEST_CORRUPT_BLOCKS defined, every block made is changed
// between compression and the read-back check, so that tests can see the check refuse it and
// nothing be written. The tool and the library that are installed are built without it, and
// there this does nothing.
#ifndef VORLANE_BLOCK_FAULT_H
#define VORLANE_BLOCK_FAULT_H

#include <cstdint>

#include "format.h"

namespace vorlane {

inline void corrupt_block_in_test_build([[maybe_unused]] uint8_t* block,
                                        [[maybe_unused]] uint32_t length) {
#ifdef VORLANE_TEST_CORRUPT_BLOCKS
    // The stream's last byte, or the size where there is no stream.
    block[length > HEADER_SIZE ? length - 1 : 0] ^= 0x01;
#endif
}

}  // namespace vorlane

#endif
