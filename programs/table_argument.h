// The --pointer-table argument: a table as AT:COUNT:FORM[:STRIDE][:BANK].
#ifndef VORLANE_TABLE_ARGUMENT_H
#define VORLANE_TABLE_ARGUMENT_H

#include <string>

#include "image_edits.h"

namespace vorlane::cli {

// AT:COUNT:FORM[:STRIDE][:BANK], numbers as offsets are written (0x for hexadecimal): at least one
// slot, a stride of at least the form's size (empty or left out: that size), a bank from 1 on and
// only for le16. False for anything else.
bool parse_table_argument(const char* text, pointer_table& table);

// The argument that names the table: "0x4a20:40:le16_bank", with the stride only when it is not
// the form's size (and then, or where a bank follows, always), the bank where one is set.
std::string table_argument(const pointer_table& table);

}  // namespace vorlane::cli

#endif
