// Number text is always written and read as in the C locale, whatever
// locale the host process runs under (a decimal comma would otherwise
// change both printf and strtod). The scope switches only the calling
// thread and restores it on every path: through uselocale on POSIX
// systems; on Windows, which has no uselocale, by giving the thread a
// locale of its own (_configthreadlocale) and setting that to "C". The
// system C runtime (msvcrt.dll) that MinGW-w64 builds use has no
// per-thread locale: there the scope is active only while the process
// locale already writes numbers as "C" does (its decimal point is "."),
// which holds unless something in the process called that runtime's
// setlocale; otherwise the operation fails, as it would without a C
// locale object, rather than switch the locale of every thread.
#pragma once

#include <locale.h>

#if defined(_WIN32)
#include <cstring>
#endif

namespace oskel {

#if defined(_WIN32)

class C_Numeric_Locale {
public:
    C_Numeric_Locale() {
        previous_mode_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
        if (previous_mode_ == -1) {
            const lconv* conventions = localeconv();
            active_ = conventions != nullptr && std::strcmp(conventions->decimal_point, ".") == 0;
            restore_ = false;
            return;
        }
        // The thread's locale now starts as a copy of the one it used;
        // its name is kept so that a thread that had its own gets it back.
        const char* current = setlocale(LC_ALL, nullptr);
        if (current == nullptr || std::strlen(current) >= sizeof previous_) return;
        std::strcpy(previous_, current);
        active_ = setlocale(LC_ALL, "C") != nullptr;
        restore_ = active_;
    }
    C_Numeric_Locale(const C_Numeric_Locale&) = delete;
    C_Numeric_Locale& operator=(const C_Numeric_Locale&) = delete;
    ~C_Numeric_Locale() {
        if (restore_) setlocale(LC_ALL, previous_);
        if (previous_mode_ != -1) _configthreadlocale(previous_mode_);
    }
    // False when the thread's locale could not be switched; callers then
    // fail the operation rather than convert under a foreign locale.
    bool active() const { return active_; }

private:
    int previous_mode_ = -1;
    bool active_ = false;
    bool restore_ = false;
    char previous_[1024] = {};
};

#else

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

#endif

}  // namespace oskel
