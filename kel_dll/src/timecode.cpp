#include "timecode.h"

#include "errors.h"
#include "kel_dll.h"

namespace kel {

int32_t str2i(std::string_view text, int32_t n) {
    if (n < 1) return 0;
    size_t pos = 0;
    int32_t value = 0;
    for (int32_t pass = 0; pass < n; ++pass) {
        while (pos < text.size() && !(text[pos] >= '0' && text[pos] <= '9')) ++pos;
        int64_t v = 0;
        bool any = false, overflow = false;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            any = true;
            if (!overflow) {
                v = v * 10 + (text[pos] - '0');
                if (v > INT32_MAX) overflow = true;
            }
            ++pos;
        }
        value = (!any || overflow) ? 0 : static_cast<int32_t>(v);
    }
    return value;
}

std::string Byte2Hex(uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[b >> 4], digits[b & 15]};
}

}  // namespace kel

extern "C" KEL_API int32_t Str2I(const char* text, int32_t n) {
    return kel::guard(0, [&] { return kel::str2i(kel::take_text(text, "text"), n); });
}
