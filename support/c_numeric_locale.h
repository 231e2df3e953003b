// Number text is always written and read as in the C locale, whatever
// locale the host process runs under (a decimal comma would otherwise
// change both printf and strtod). The scope switches only the calling
// thread, through uselocale, and restores it on every path.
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
    // False when the C locale object could not be made; callers then fail
    // the operation rather than convert under a foreign locale.
    bool active() const { return c_locale_ != static_cast<locale_t>(nullptr); }

private:
    locale_t c_locale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace oskel
