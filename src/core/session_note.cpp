/*
 * The writer sits in an atomic pointer, so set_note_writer and note may run on different threads
 * without a lock.
 */
#include "core/session_note.h"

#include <atomic>

namespace vastmere {
namespace {

std::atomic<NoteWriter> note_writer{nullptr};

}  // namespace

void set_note_writer(NoteWriter writer) { note_writer.store(writer); }

void note(std::string_view level, std::string_view text) {
  // Loaded once, so a note goes to one writer even while another is set.
  if (const NoteWriter writer = note_writer.load()) writer(level, text);
}

}  // namespace vastmere
