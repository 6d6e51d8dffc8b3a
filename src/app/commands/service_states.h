// What the caster tells the Windows Service Control Manager, and what it
// does on each control, as a value machine: service_windows.cpp turns
// these reports into SERVICE_STATUS and the controls from the SCM into
// these, so the rules are tested without a service manager.
#pragma once

#include <cstdint>

namespace corvanel {

enum class ServiceState { startPending, running, stopPending, stopped };
enum class ServiceControl { stop, shutdown, paramChange, interrogate, other };
enum class ControlAction { none, stop, reload };

struct ServiceReport {
  ServiceState state = ServiceState::startPending;
  // Stop, shut-down and paramchange, once running.
  bool acceptsControls = false;
  // 0, or the caster's exit status as a service-specific code.
  std::uint32_t exitStatus = 0;
  // Grows with each report of a pending state, as the SCM expects.
  std::uint32_t checkPoint = 0;
  // How long until the next report, for a pending state.
  std::uint32_t waitHintMilliseconds = 0;
};

struct ControlAnswer {
  // False: the control is not one the service takes
  // (ERROR_CALL_NOT_IMPLEMENTED).
  bool taken = true;
  ControlAction action = ControlAction::none;
  ServiceReport report;
};

class ServiceStates {
 public:
  ServiceReport started();
  // Both listeners are up.
  ServiceReport ready();
  ControlAnswer control(ServiceControl control);
  // The caster's clean stop has begun (after a stop control or on its own).
  ServiceReport stopping();
  ServiceReport finished(int exitStatus);
  ServiceState state() const { return report_.state; }

 private:
  ServiceReport enter(ServiceState state, std::uint32_t waitHint);
  ServiceReport report_;
};

}  // namespace corvanel
