// Numbers of the host's resources that the core module asks for by name.
#pragma once

#include "platform/com/types.h"

namespace res {

// Menus and document-template strings.
inline constexpr UINT IDR_MAINFRAME = 128;
inline constexpr UINT IDR_PELMOR_DOC = 129;
inline constexpr UINT IDR_VBUS_DOC = 134;
inline constexpr UINT IDR_LOG_CONTEXT = 167;

// Images.
inline constexpr UINT IDB_ABOUT = 198;

// Strings.
inline constexpr UINT IDS_APP_TITLE = 57344;
inline constexpr UINT IDS_ERROR_REPORT = 237;
inline constexpr UINT IDS_NOT_REGULAR_FILE = 272;
inline constexpr UINT IDS_TEMP_FOLDER_UNUSABLE = 62392;
inline constexpr UINT IDS_IDLE_MESSAGE = 57345;
inline constexpr UINT IDS_LIMIT_REACHED = 62378;
inline constexpr UINT IDS_LOW_SPACE_WARNING = 62364;
inline constexpr UINT IDS_LOW_SPACE_STOPPED = 62366;
inline constexpr UINT IDS_TEMP_WRITE_FAILED = 62367;
inline constexpr UINT IDS_TRIGGER_STOP = 62391;
inline constexpr UINT IDS_DEVICE_STOP_ERROR = 62445;
inline constexpr UINT IDS_READ_FAILED = 62539;
inline constexpr UINT IDS_EDITION = 62565;
inline constexpr UINT IDS_PROFILE_KEY = 62566;
inline constexpr UINT IDS_ABOUT_LINK = 62568;
inline constexpr UINT IDS_DESCRIPTION_LOAD_FAILED = 62775;
inline constexpr UINT IDS_CAPTURE_STORE_FAILED = 62779;
inline constexpr UINT IDS_STATE_INDICATOR = 62874;
inline constexpr UINT IDS_STATE_ON = 62875;
inline constexpr UINT IDS_STATE_OFF = 62876;
inline constexpr UINT IDS_SETTINGS_FILE_NAME = 62898;
// The open dialog.
inline constexpr UINT IDS_OPEN_TITLE = 64400;
inline constexpr UINT IDS_OPEN_ALL_SUPPORTED = 64401;
inline constexpr UINT IDS_OPEN_ALL_FILES = 64402;
// Texts of this platform's own windows.
inline constexpr UINT IDS_SPLASH_NOTICE = 62594;
inline constexpr UINT IDS_PARSER_LOG_TITLE = 62595;
inline constexpr UINT IDS_ABOUT_PLUGINS = 62597;
inline constexpr UINT IDS_ABOUT_TITLE = 62598;
inline constexpr UINT IDS_HELP_MISSING = 62599;
inline constexpr UINT IDS_VERSION = 62600;  // %s the version

}  // namespace res
