#pragma once
// The ink maintenance part of the item settings dialog (TfrmSetItem). Its sequences (commands,
// status waits, the "TimeData" counter rules) and their wait timings live in maint/, shared
// with talvoris-ctl.
#include "maint/ink_actions.h"
#include "maint/time_data.h"
