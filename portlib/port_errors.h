#pragma once
// Last-error codes the port library leaves beside the common ones of platform/last_error.h,
// and the mapping from errno.
#include <cstdint>

#include "platform/last_error.h"

namespace talvoris {

constexpr uint32_t kErrorBusy = 170;                  // another host holds the device
constexpr uint32_t kErrorDeviceNotConnected = 1167;   // the device went away (unplugged, closed)

// The last-error code for a failed system call's errno.
uint32_t ErrorFromErrno(int err);

}  // namespace talvoris
