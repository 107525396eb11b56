// Lines for the session log from the modules, which may not include diag: the app
// installs the writer before the host runs; until then, and in tests without one, a note
// goes nowhere. Details the user need not read (the system's own error texts) go here
// while the page gets a short text. Any thread.
#pragma once

#include <string_view>

namespace vastmere {

using NoteWriter = void (*)(std::string_view level, std::string_view text);

// Replaces the writer; null drops every later note.
void set_note_writer(NoteWriter writer);

// One line of the session log at `level` ("info", "warn", "error").
void note(std::string_view level, std::string_view text);

}  // namespace vastmere
