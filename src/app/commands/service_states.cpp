#include "app/commands/service_states.h"

namespace corvanel {
namespace {

// The caster opens its files and listeners, or closes its connections,
// within a fraction of a second; the hints leave room for a slow disk.
constexpr std::uint32_t kStartHint = 10000;
constexpr std::uint32_t kStopHint = 5000;

}  // namespace

ServiceReport ServiceStates::enter(ServiceState state, std::uint32_t waitHint) {
  const bool pending = state == ServiceState::startPending || state == ServiceState::stopPending;
  report_.checkPoint = pending && report_.state == state ? report_.checkPoint + 1 : (pending ? 1 : 0);
  report_.state = state;
  report_.waitHintMilliseconds = pending ? waitHint : 0;
  report_.acceptsControls = state == ServiceState::running;
  return report_;
}

ServiceReport ServiceStates::started() { return enter(ServiceState::startPending, kStartHint); }

ServiceReport ServiceStates::ready() {
  if (report_.state != ServiceState::startPending) return report_;
  return enter(ServiceState::running, 0);
}

ControlAnswer ServiceStates::control(ServiceControl control) {
  ControlAnswer answer;
  switch (control) {
    case ServiceControl::stop:
    case ServiceControl::shutdown:
      // A stop during start-up stops the caster as soon as it runs its
      // loop; a second stop only repeats the state.
      if (report_.state == ServiceState::running || report_.state == ServiceState::startPending) {
        answer.action = ControlAction::stop;
        answer.report = enter(ServiceState::stopPending, kStopHint);
      } else {
        answer.report = report_;
      }
      return answer;
    case ServiceControl::paramChange:
      if (report_.state == ServiceState::running) answer.action = ControlAction::reload;
      answer.report = report_;
      return answer;
    case ServiceControl::interrogate:
      answer.report = report_;
      return answer;
    case ServiceControl::other:
      break;
  }
  answer.taken = false;
  answer.report = report_;
  return answer;
}

ServiceReport ServiceStates::stopping() {
  if (report_.state == ServiceState::stopPending || report_.state == ServiceState::stopped)
    return report_;
  return enter(ServiceState::stopPending, kStopHint);
}

ServiceReport ServiceStates::finished(int exitStatus) {
  report_.exitStatus = static_cast<std::uint32_t>(exitStatus);
  return enter(ServiceState::stopped, 0);
}

}  // namespace corvanel
