/*
 * Switches only the calling thread's character type to C.UTF-8 and restores the previous locale
 * when the object goes away.
 */
#include "hivemesh/engine/extract/utf8_thread_locale.h"

Utf8ThreadLocale::Utf8ThreadLocale() : m_locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (m_locale != nullptr)
        m_previous = uselocale(m_locale);
}

Utf8ThreadLocale::~Utf8ThreadLocale() {
    if (m_locale == nullptr)
        return;
    // The previous locale is put back before the new one is freed, because a locale still in use
    // must not be freed.
    uselocale(m_previous);
    freelocale(m_locale);
}
