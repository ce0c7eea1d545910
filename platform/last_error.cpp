/*
 * Keeps one error code per thread, zero until set; reading leaves it unchanged.
 */
#include "platform/last_error.h"

#include <cstdint>

namespace talvoris {
namespace {
thread_local uint32_t t_last_error = 0;
}

uint32_t GetLastError() { return t_last_error; }
void SetLastError(uint32_t code) { t_last_error = code; }

}  // namespace talvoris
