// The C locale for the calling thread, for the scope of an object: what the
// tests and benchmarks compare number text against (the C library's
// printf, strtod and scanf). The libraries call none of those conversions
// for numbers, so they need no locale of their own (support/number_text.h).
// POSIX only: it switches the thread through uselocale and restores it on
// every path.
#pragma once

#include <locale.h>

namespace oskel {

class C_Numeric_Locale {
public:
    C_Numeric_Locale() : c_locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (c_locale_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(c_locale_);
    }
    C_Numeric_Locale(const C_Numeric_Locale&) = delete;
    C_Numeric_Locale& operator=(const C_Numeric_Locale&) = delete;
    ~C_Numeric_Locale() {
        if (c_locale_ != static_cast<locale_t>(nullptr)) {
            uselocale(previous_);
            freelocale(c_locale_);
        }
    }
    // False when the C locale object could not be made.
    bool active() const { return c_locale_ != static_cast<locale_t>(nullptr); }

private:
    locale_t c_locale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace oskel
