// (Placeholder until the scan lands.)
#include "scan_command.h"

int scan_command(const char* path, const scan_options& options, std::ostream& out,
                 std::ostream& err) {
    (void)path;
    (void)options;
    (void)out;
    (void)err;
    return 0;
}
