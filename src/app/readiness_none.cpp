/*
 * Empty bodies let callers report status without testing for the platform.
 */
#include "app/readiness.h"

namespace corvanel {

void tellServiceStatus(const std::string&) {}

void tellServiceStopping() {}

}  // namespace corvanel
