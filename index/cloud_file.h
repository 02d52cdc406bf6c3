// Files a sync client (OneDrive and the like) keeps "online only": listed
// with their size, their bytes not on this machine. Opening one downloads
// it, so a pass reads none and says why.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnel::index {

// Windows file attributes that mark such a file; spelled out here because
// not every SDK names the first two.
inline constexpr std::uint32_t kRecallOnDataAccess = 0x400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
inline constexpr std::uint32_t kRecallOnOpen = 0x40000;         // FILE_ATTRIBUTE_RECALL_ON_OPEN
inline constexpr std::uint32_t kOffline = 0x1000;               // FILE_ATTRIBUTE_OFFLINE

// Whether a file with these attributes (as its directory listing gives
// them) has its bytes elsewhere.
constexpr bool is_remote_only(std::uint32_t attributes) {
  return (attributes & (kRecallOnDataAccess | kRecallOnOpen | kOffline)) != 0;
}

// The reason in the diagnostic lines of a file not read for that.
inline constexpr std::string_view kRemoteOnlyReason = "文件仅在云端，未下载到本机";

}  // namespace tarnel::index
