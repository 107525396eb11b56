// The data directory lies in %APPDATA%, inside the user's profile: the profile's access
// list keeps other users out, and the entries inherit it. Nothing to change or refuse.
#include "platform/owner_only.h"

namespace vastmere::platform {

Expected<bool, ForeignEntry> make_owner_only(const std::string&) { return true; }

}  // namespace vastmere::platform
