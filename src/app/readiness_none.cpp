/*
 * Gives the service manager calls empty bodies that ignore their arguments.
 */
#include "app/readiness.h"

namespace corvanel {

void tellServiceStatus(const std::string&) {}

void tellServiceStopping() {}

void tellServiceProblem(bool, std::string_view) {}

}  // namespace corvanel
