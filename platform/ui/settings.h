// The user's remembered choices, kept between runs in an INI file of the desktop's usual place:
// $XDG_CONFIG_HOME/KT4Config/KT4Config.ini, or ~/.config/KT4Config/KT4Config.ini when the variable is
// unset, empty or not an absolute path (as the XDG base directory rules say). Keys are "group/name".
//
// Never store a secret here: the file is plain text in the user's home.
//
// Threads: user-interface thread only. Each call reads the variables anew, so a test can point the file
// elsewhere between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kt4::ui {

// The settings file's full path; empty when no folder can be named (no usable XDG_CONFIG_HOME and no
// HOME): nothing is then remembered.
std::string SettingsFilePath();
// The value stored under `key`, or nullopt when there is none (or no file).
std::optional<std::string> LoadSetting(std::string_view key);
// Stores `value` under `key`; the file and its folder are made when missing. The file is replaced as a
// whole: the settings are written to a new file beside it, which then takes its place, so that a full
// disk or a crash never leaves half a file, and nothing is ever written through a symbolic link or onto
// anything but a regular file. A link (or a folder, a pipe...) found in the file's place is left as it
// is and named on standard error, and so is a file there that cannot be read as settings (replacing it
// would lose what it holds). The new file reaches the disk before it takes the old one's place, and the
// folder after, so that the change outlasts a power cut; a new file that a stopped write left behind is
// removed by the next write once it is a minute old. A file that cannot be written loses the value and
// nothing else: remembering is a convenience. Gives why the value was not stored, empty when it was (or when
// there is no folder to keep settings in).
std::string StoreSetting(std::string_view key, std::string_view value);

}  // namespace kt4::ui
