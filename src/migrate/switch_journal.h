// A note in the data directory that a migration has begun removing its source, so that a
// retry knows the copy's extra files are the ones already removed there.
#pragma once

#include <string>

namespace vastmere::migrate {

// Whether the switch from `src` to `dest` had begun and not finished.
bool switch_begun(const std::string& src, const std::string& dest);
// Notes the switch as begun; false when the note could not be written (then nothing may
// be removed: a crash would leave a retry unable to tell the copy's files apart).
bool note_switch_begun(const std::string& src, const std::string& dest);
void note_switch_finished();

}  // namespace vastmere::migrate
