#pragma once

#include <locale.h>

// Makes the calling thread use a UTF-8 character type for the life of the object, so that archive
// readers decode non-ASCII entry names; the process's locale and other threads stay as they are. When
// no UTF-8 locale exists the thread keeps its own.
class Utf8ThreadLocale {
public:
    Utf8ThreadLocale();
    ~Utf8ThreadLocale();
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
    locale_t m_locale = nullptr;
    locale_t m_previous = nullptr;
};
