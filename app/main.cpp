/*
 * Entry point: runs the downloader application with its default hooks.
 */
#include "app/downloader_app.h"

int main(int argc, char** argv) {
    return RunDownloaderApp(argc, argv, DefaultDownloaderAppHooks());
}
