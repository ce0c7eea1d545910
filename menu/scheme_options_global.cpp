/*
 * Defines the process-wide pointer to the menu model, null until assigned.
 */
#include "menu/scheme_options.h"

namespace talvoris {

std::unique_ptr<TSchemeOptions2> SchemeOptions;

}  // namespace talvoris
