#include <systemd/sd-daemon.h>

#include "app/readiness.h"

namespace corvanel {
namespace {

bool readyTold = false;

}  // namespace

void tellServiceStatus(const std::string& status) {
  // The line is the caster's own text, the mountpoint in it printable
  // ASCII only, so it cannot add a field of its own to the message.
  std::string message = "STATUS=" + status;
  if (!readyTold) message = "READY=1\n" + message;
  readyTold = true;
  // 0 is "not under systemd", a negative number an error; either way the
  // caster serves on, and systemd's start timeout tells the operator.
  sd_notify(0, message.c_str());
}

void tellServiceStopping() { sd_notify(0, "STOPPING=1"); }

void tellServiceProblem(bool, std::string_view) {}

}  // namespace corvanel
