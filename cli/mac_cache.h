// The MAC addresses of the last search, kept for the shell's completion of kt4ctl's MAC arguments
// (packaging/bash-completion/kt4ctl reads the file). A cache: losing it costs a search, nothing else.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace kt4::cli {

// The cache file: $XDG_CACHE_HOME/kt4ctl/macs, or ~/.cache/kt4ctl/macs when XDG_CACHE_HOME is unset,
// empty or relative (the base directory convention ignores a relative one). nullopt when neither
// gives an absolute folder.
std::optional<std::string> MacCachePath();

// Replaces the cache with `macs`, one per line, sorted. The file is written beside the old one and
// renamed over it, so that a completion reading it meanwhile sees the old list or the new one, whole.
// Creates the folders it needs (mode 0700). An empty set keeps the cache: a search that heard nothing
// (a wrong interface, a pulled cable) leaves the list of the last one that heard converters. False when
// it could not write; the caller's command goes on.
bool WriteMacCache(const std::set<std::string>& macs);

}  // namespace kt4::cli
