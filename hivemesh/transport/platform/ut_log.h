#pragma once

#include <string>

// The library's diagnostic log: "<engine folder>config/service.log", one line "[YYYY-MM-DD HH:MM:SS] text"
// per call, written by any thread, also while the process runs its exit handlers (what the log uses is
// never destroyed). Logging never fails visibly: a line that cannot be written is dropped.

// The log file's path, built once and kept for the life of the process; empty when it would be longer
// than UT_MAX_PATH_LENGTH.
std::string ut_GetLogPath();

// Appends one line with the local time and text; the text is written unchanged (a newline in it gives an
// extra line). Lines of concurrent writers never mix.
void ut_LogWrite(const char* text);

// Formats the text like printf and logs it with ut_LogWrite.
void ut_LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Creates the log's folders and empties the log file.
void ut_LogReset();
