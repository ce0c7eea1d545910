/*
 * Formats debug lines and passes them to one process-wide sink, or to stderr when none is set. One
 * mutex guards the sink and stays held while it runs, so a sink must not call Trace or
 * SetTraceSink.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace talvoris {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

std::function<void(const std::string&)>& Sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

bool TraceEnabled() {
  static const bool enabled = std::getenv("TALVORIS_TRACE") != nullptr;
  std::lock_guard<std::mutex> lock(SinkMutex());
  return enabled || static_cast<bool>(Sink());
}

void Trace(const char* format, ...) {
  if (!TraceEnabled()) return;
  char buf[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(SinkMutex());
  // Checked again because TraceEnabled has let go of the lock since.
  if (Sink()) Sink()(buf);
  else std::fprintf(stderr, "[trace] %s\n", buf);
}

void SetTraceSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace talvoris
