#pragma once
// Debug channel. Traces change nothing; they are written to stderr only when the environment
// variable TALVORIS_TRACE is set (the window layer may install its own sink).
#include <functional>
#include <string>

namespace talvoris {

bool TraceEnabled();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetTraceSink(std::function<void(const std::string&)> sink);

}  // namespace talvoris
