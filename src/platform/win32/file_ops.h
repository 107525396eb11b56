// Renaming and deleting through an open handle, so that the file acted on is the one that
// was opened and checked, whatever happens to its name meanwhile.
#pragma once

#include <string>

#include "platform/win32/windows_api.h"

namespace vastmere::platform {

// Renames the file behind `file` (opened with DELETE access) to the system path `to`,
// replacing what is there; a link there is replaced, never followed. False with the error
// in GetLastError.
bool rename_open_file(HANDLE file, const std::wstring& to);

// Marks the file behind `file` (opened with DELETE access) for deletion when its last
// handle closes.
bool delete_open_file(HANDLE file);

// The system path `handle` resolves to, links followed, in the \\?\ form; empty on failure.
std::wstring final_path_of(HANDLE handle);

}  // namespace vastmere::platform
