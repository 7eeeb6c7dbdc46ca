#include "app/app_settings.h"

const char* BuiltInFileListUrl() {
    return FALMIRE_FILE_LIST_URL;
}

const char* BuiltInSkinUrl() {
    return FALMIRE_SKIN_URL;
}
