// The desktop host: a GTK window with WebKitGTK serving the embedded page.
#pragma once

#include <memory>

#include "host/host.h"

namespace vastmere::host {

// Null when no display can be opened; the caller then falls back to the browser host.
std::unique_ptr<Host> make_desktop_host(int& argc, char**& argv);

}  // namespace vastmere::host
