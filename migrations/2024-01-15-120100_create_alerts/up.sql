-- Alert definitions with their scheduling state, and their triggers.
-- Deleting an alert deletes its triggers (ON DELETE CASCADE); the alert's target links and
-- evaluations cascade from their own tables.

CREATE TABLE alerts (
  id TEXT PRIMARY KEY NOT NULL,
  project_id TEXT NOT NULL REFERENCES projects (id),
  name TEXT NOT NULL,
  enabled BOOLEAN NOT NULL,
  query TEXT NOT NULL,
  query_period DOUBLE NOT NULL,
  min_notification_interval DOUBLE NOT NULL,
  mute_until DOUBLE NOT NULL,
  last_evaluated DOUBLE NOT NULL,
  last_triggered_time DOUBLE NOT NULL,
  consecutive_failures BIGINT NOT NULL,
  scheduling_scale_factor DOUBLE NOT NULL
);

-- Alerts of a project (lists, scope checks and the scheduler's join).
CREATE INDEX alerts_project_id_idx ON alerts (project_id);
-- The scheduler reads enabled alerts only and compares last_evaluated with the current time.
CREATE INDEX alerts_enabled_last_evaluated_idx ON alerts (enabled, last_evaluated);

CREATE TABLE alert_triggers (
  id TEXT PRIMARY KEY NOT NULL,
  alert_id TEXT NOT NULL REFERENCES alerts (id) ON DELETE CASCADE,
  comparison_type TEXT NOT NULL,
  warning_threshold DOUBLE NOT NULL,
  critical_threshold DOUBLE NOT NULL,
  aggregation_column TEXT NOT NULL,
  aggregation_index BIGINT NOT NULL
);

CREATE INDEX alert_triggers_alert_id_idx ON alert_triggers (alert_id);
