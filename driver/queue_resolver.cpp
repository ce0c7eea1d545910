// The spooler's queue information as the driver service's printer lookup.
#include "driver/queue_resolver.h"

#include "platform/spooler.h"

namespace talvoris {

bool SpoolerUriResolver::DeviceUri(const std::string& printer, std::string& uri) {
  SpoolerQueueInfo info;
  if (!SpoolerGetQueueInfo(printer, info) || info.device_uri.empty()) return false;
  uri = info.device_uri;
  return true;
}

}  // namespace talvoris
