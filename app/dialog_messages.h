#pragma once

#include "port/window.h"

#include <cstdint>

// The main dialog's private messages, posted to the dialog itself.
inline constexpr std::uint32_t WM_RUN_INSTALLER = port::WM_USER + 1;
inline constexpr std::uint32_t WM_REFRESH_LABELS = port::WM_USER + 10001;
inline constexpr std::uint32_t WM_INIT_LIBRARY = port::WM_USER + 10010;
inline constexpr std::uint32_t WM_REQUEST_FILE_LIST = port::WM_USER + 10011;
inline constexpr std::uint32_t WM_REQUEST_SKIN = port::WM_USER + 10012;
inline constexpr std::uint32_t WM_CHECK_SIZES = port::WM_USER + 10013;
