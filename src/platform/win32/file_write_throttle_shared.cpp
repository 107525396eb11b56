// The write throttle is plain C++ shared with the Linux watcher; the Windows build compiles
// only this folder of the platform's back ends, so its source is built from here.
#include "platform/posix/file_write_throttle.cpp"  // NOLINT(bugprone-suspicious-include)
