#include <gtest/gtest.h>

#include "app/commands/service_states.h"

namespace corvanel {
namespace {

using S = ServiceState;
using C = ServiceControl;
using A = ControlAction;

TEST(ServiceStates, StartsRunsAndStopsOnTheStopControl) {
  ServiceStates states;
  ServiceReport report = states.started();
  EXPECT_EQ(report.state, S::startPending);
  EXPECT_FALSE(report.acceptsControls) << "no stop before the listeners are up";
  EXPECT_EQ(report.checkPoint, 1u);
  EXPECT_GT(report.waitHintMilliseconds, 0u);

  report = states.ready();
  EXPECT_EQ(report.state, S::running);
  EXPECT_TRUE(report.acceptsControls);
  EXPECT_EQ(report.checkPoint, 0u);
  EXPECT_EQ(report.waitHintMilliseconds, 0u);
  // A second status line is not a second start.
  EXPECT_EQ(states.ready().state, S::running);

  ControlAnswer asked = states.control(C::interrogate);
  EXPECT_TRUE(asked.taken);
  EXPECT_EQ(asked.action, A::none);
  EXPECT_EQ(asked.report.state, S::running);

  ControlAnswer reload = states.control(C::paramChange);
  EXPECT_TRUE(reload.taken);
  EXPECT_EQ(reload.action, A::reload);
  EXPECT_EQ(reload.report.state, S::running);

  ControlAnswer stop = states.control(C::stop);
  EXPECT_EQ(stop.action, A::stop);
  EXPECT_EQ(stop.report.state, S::stopPending);
  EXPECT_FALSE(stop.report.acceptsControls);
  EXPECT_EQ(stop.report.checkPoint, 1u);
  // The caster's own word that it stops, and a repeated stop, neither ask
  // for a second stop nor go back.
  EXPECT_EQ(states.stopping().state, S::stopPending);
  ControlAnswer again = states.control(C::stop);
  EXPECT_EQ(again.action, A::none);
  EXPECT_EQ(again.report.state, S::stopPending);
  EXPECT_EQ(states.control(C::paramChange).action, A::none) << "no reload while stopping";

  report = states.finished(0);
  EXPECT_EQ(report.state, S::stopped);
  EXPECT_EQ(report.exitStatus, 0u);
  EXPECT_EQ(report.waitHintMilliseconds, 0u);
}

TEST(ServiceStates, ReportsAFailedStartWithTheCastersStatus) {
  ServiceStates states;
  states.started();
  // A clients file the caster refuses: status 2, never running.
  ServiceReport report = states.finished(2);
  EXPECT_EQ(report.state, S::stopped);
  EXPECT_EQ(report.exitStatus, 2u);
  // The machine takes only the controls it knows.
  ServiceStates other;
  other.started();
  other.ready();
  ControlAnswer unknown = other.control(C::other);
  EXPECT_FALSE(unknown.taken);
  EXPECT_EQ(unknown.report.state, S::running);
  EXPECT_EQ(other.control(C::shutdown).action, A::stop);
}

}  // namespace
}  // namespace corvanel
