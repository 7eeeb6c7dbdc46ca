/*
 * Each getter returns its build-time URL macro unchanged.
 */
#include "app/app_settings.h"

const char* BuiltInFileListUrl() {
    return FALMIRE_FILE_LIST_URL;
}

const char* BuiltInSkinUrl() {
    return FALMIRE_SKIN_URL;
}

const char* ConsentPageUrl() {
    return FALMIRE_CONSENT_PAGE_URL;
}
