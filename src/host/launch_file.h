// The browser host's launch file: a small page, readable by its owner alone, that sends the
// browser on to the page's address with the bridge secret. The browser is started on this
// file instead of on the address, since every local user can read a process's command line
// and would read the secret there. The file lives in the data directory's runtime folder
// until the page has loaded.
#pragma once

#include <cstddef>
#include <string>

#include "platform/expected.h"

namespace vastmere::host {

// Writes a launch file leading to `address` (an http address of our own making); its path,
// or why not.
Expected<std::string> write_launch_file(const std::string& address);

// Removes the launch files that earlier runs left behind (a run that ended before its page
// loaded, or crashed); nothing else in the folder. How many went.
std::size_t remove_stale_launch_files();

}  // namespace vastmere::host
