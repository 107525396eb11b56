// The start-up check of the data directory: it is made its user's alone, and a run whose
// data directory holds another user's entry does not start.
#pragma once

#include <optional>
#include <string>

namespace vastmere {

// Makes the data directory, its folders and its files the user's alone (0700 and 0600).
// The text that refuses the start when the directory or an entry in it belongs to another
// user, who could read the AI channel's token or put in files the program would trust;
// nothing otherwise. A directory that cannot be made is not refused here: each use
// reports it, as before.
std::optional<std::string> data_directory_refusal();

}  // namespace vastmere
