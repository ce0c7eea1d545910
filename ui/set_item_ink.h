#pragma once
// The ink maintenance part of the item settings dialog (TfrmSetItem): the waits it makes, and
// the rules of the driver's "TimeData" text that its cleanings rewrite.
#include <string>

namespace talvoris {

// The long waits of the ink actions. The printer takes minutes for some of them; tests and
// demonstrations shorten them here. Every wait keeps processing window messages.
struct InkWaitTimings {
  int statusPasses = 901;     // the status wait's passes at most (about 15 minutes)
  int statusPassMs = 1000;    // one pass of the status wait
  int deepCleanPassMs = 100;  // one pass of the deep-cleaning wait (DeepcleanSleeptime + 1 passes)
  int nozzlePauseMs = 5000;   // after a nozzle-check page and after its closing command
};

// Installs the timings and returns the previous ones.
InkWaitTimings SetInkWaitTimings(const InkWaitTimings& timings);
const InkWaitTimings& CurrentInkWaitTimings();

// The cleaning counter of a "TimeData" text: its 21st character as a digit. A text not in the
// form "yyyy/mm/dd hh:nn:ss d..." counts as 0.
int TimeDataCounter(const std::string& text);

// The text a head cleaning leaves: the time stamp kept (the default one when the text has no
// valid stamp), a blank and `counter`.
std::string TimeDataKeepingStamp(const std::string& text, int counter);

// The text a deep cleaning leaves: `stamp` ("yyyy/mm/dd hh:nn:ss"), a blank and `counter`.
std::string TimeDataWithStamp(const std::string& stamp, int counter);

}  // namespace talvoris
