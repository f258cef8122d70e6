// The primary code of an SQLite result, as the programs compare them.
#ifndef VASK_TOOLS_PRIMARY_CODE_H_
#define VASK_TOOLS_PRIMARY_CODE_H_

namespace vasktools {

// An extended result code keeps its primary code in its low byte.
inline constexpr int kPrimaryCodeMask = 0xff;

// The primary code of code, extended or not.
inline constexpr int primaryCode(int code) { return code & kPrimaryCodeMask; }

}  // namespace vasktools

#endif  // VASK_TOOLS_PRIMARY_CODE_H_
