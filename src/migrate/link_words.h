// The link a migration leaves is a junction on Windows and a symbolic link on Linux; its
// messages name it in the user's words.
#pragma once

#include <string>
#include <string_view>

namespace vastmere::migrate {

// The text with "junction" in the words of the system the program runs on.
std::string in_user_words(std::string_view text);

}  // namespace vastmere::migrate
