// The C API's text functions over text_table.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "api_guard.h"
#include "text_table.h"
#include "vorlane_gbc.h"

struct vorlane_gbc_text_table {
    vorlane::text_table table;
};

namespace {

void set_problem(vorlane_gbc_text_problem* problem, size_t line, size_t column,
                 const std::string& reason) {
    if (!problem) {
        return;
    }
    problem->line = line;
    problem->column = column;
    const size_t length = std::min(reason.size(), sizeof problem->reason - 1);
    std::memcpy(problem->reason, reason.data(), length);
    problem->reason[length] = '\0';
}

// A copy in memory that vorlane_gbc_text_free releases, with a NUL after it; null if none.
template <typename T>
T* copy_out(const void* data, size_t size) {
    void* p = std::malloc(size + 1);
    if (!p) {
        throw std::bad_alloc();
    }
    if (size > 0) {
        std::memcpy(p, data, size);
    }
    static_cast<char*>(p)[size] = '\0';
    return static_cast<T*>(p);
}

}  // namespace

vorlane_gbc_status vorlane_gbc_text_table_parse(const void* file, size_t file_size,
                                                vorlane_gbc_text_table** table,
                                                vorlane_gbc_text_problem* problem) noexcept {
    if (!table || (!file && file_size > 0)) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *table = nullptr;
    return vorlane::guarded([&] {
        auto made = std::make_unique<vorlane_gbc_text_table>();
        const std::string_view text(file ? static_cast<const char*>(file) : "", file_size);
        if (const auto refused = vorlane::parse_text_table(text, made->table)) {
            set_problem(problem, refused->line, 0, refused->reason);
            return VORLANE_GBC_TABLE_ERROR;
        }
        *table = made.release();
        return VORLANE_GBC_OK;
    });
}

void vorlane_gbc_text_table_free(vorlane_gbc_text_table* table) noexcept {
    delete table;
}

vorlane_gbc_status vorlane_gbc_text_dump(const vorlane_gbc_text_table* table, const void* bytes,
                                         size_t size, char** text, size_t* text_size,
                                         size_t* text_bytes) noexcept {
    if (!table || !text || !text_size || (!bytes && size > 0)) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    return vorlane::guarded([&] {
        static const uint8_t none[1] = {0};
        const vorlane::dumped_text dumped = vorlane::dump_text(
            table->table, bytes ? static_cast<const uint8_t*>(bytes) : none, size);
        *text = copy_out<char>(dumped.text.data(), dumped.text.size());
        *text_size = dumped.text.size();
        if (text_bytes) {
            *text_bytes = dumped.text_bytes;
        }
        return VORLANE_GBC_OK;
    });
}

vorlane_gbc_status vorlane_gbc_text_insert(const vorlane_gbc_text_table* table, const char* text,
                                           size_t text_size, uint8_t** bytes, size_t* size,
                                           vorlane_gbc_text_problem* problem) noexcept {
    if (!table || !bytes || !size || (!text && text_size > 0)) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *bytes = nullptr;
    *size = 0;
    return vorlane::guarded([&] {
        std::vector<uint8_t> out;
        if (const auto refused = vorlane::insert_text(
                table->table, std::string_view(text ? text : "", text_size), out)) {
            set_problem(problem, refused->line, refused->column, refused->reason);
            return VORLANE_GBC_TEXT_ERROR;
        }
        if (!out.empty()) {
            *bytes = copy_out<uint8_t>(out.data(), out.size());
        }
        *size = out.size();
        return VORLANE_GBC_OK;
    });
}

void vorlane_gbc_text_free(void* buffer) noexcept {
    std::free(buffer);
}
