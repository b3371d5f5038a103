#pragma once

#include "alerts/src/config.hpp"
#include "alerts/src/store/alert_schedule_store.hpp"
#include "alerts/src/store/notification_store.hpp"

// The start-up step that brings the store's stored scheduling times up to date before the loops
// that read them start.
namespace zanvil::alerts::scheduling_times {

// Fills the due time of every alert that has none or has one from another scheduler
// configuration, logging its progress. A configuration the scheduler refuses fills nothing (the
// evaluation thread reports it). A failure is logged and start-up goes on: the scheduler then
// finds due alerts by the due condition alone.
void prepare_due_times(const store::AlertScheduleStore& store, const AlertSchedulerConfig& config);

// Fills the eligible time of every pending delivery row that has none (or all of them, for
// other back-off constants), logging its progress; a failure is logged and start-up goes on.
void prepare_eligible_times(const store::NotificationStore& store);

}  // namespace zanvil::alerts::scheduling_times
