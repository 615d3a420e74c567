// Helpers of the adapter library's device list, public so that tests and tools can use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/serial_backend.h"

namespace kt4::serial {

// The environment variable that publishes extra adapters (a simulator's pseudo-terminal, say).
inline constexpr const char* kPublishedAdaptersVariable = "KT4_SERIAL_ADAPTERS";

// Parses "PATH|DESCRIPTION|VVVV:PPPP" entries separated by ';' (ids in hex, 1 to 4 digits each). The
// description is everything between the first and the last '|', so it may hold '|' itself. Blanks
// around an entry are ignored; empty and malformed entries (no path, no ids, bad hex) are skipped.
std::vector<AdapterInfo> ParsePublishedAdapters(std::string_view text);
// ParsePublishedAdapters of the variable's current value; empty when it is unset.
std::vector<AdapterInfo> PublishedAdapters();

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a UTF-8 character boundary and
// holds no zero byte.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes);

// The decimal number at the end of `path` (/dev/ttyUSB3 gives 3); -1 when it ends in no digit or the
// number does not fit in 31 bits.
std::int32_t TrailingNumber(std::string_view path);
// TrailingNumber of the path with its symbolic links resolved (of `path` itself when it cannot be
// resolved, e.g. it does not exist).
std::int32_t ComPortNumber(const std::string& path);

// The device path of the adapter at `index` of the last device-info list (FT_CreateDeviceInfoList), so
// that a tool can name an adapter that would not open and find one by its path; empty for an index
// outside that list.
std::string ListedAdapterPath(int index);
// The path with its symbolic links resolved (a /dev/serial/by-id/ link gives its /dev/ttyUSBn); the path
// itself when it cannot be resolved.
std::string ResolvedPath(const std::string& path);

}  // namespace kt4::serial
