-- One row per evaluation attempt. The integer id is assigned by the database and never
-- reused (AUTOINCREMENT), so page tokens that carry an id stay valid after deletions; the
-- uuid is the evaluation's public identifier and the key notifications refer to.
-- Deleting an alert deletes its evaluations (ON DELETE CASCADE); deleting an evaluation
-- deletes its notifications (see the notifications table).

CREATE TABLE alert_evaluations (
  id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  uuid TEXT NOT NULL,
  alert_id TEXT NOT NULL REFERENCES alerts (id) ON DELETE CASCADE,
  evaluated_at DOUBLE NOT NULL,
  evaluation_start DOUBLE NOT NULL,
  evaluation_end DOUBLE NOT NULL,
  query TEXT,
  example_groups TEXT NOT NULL,
  error TEXT,
  warning_trigger_count BIGINT NOT NULL,
  critical_trigger_count BIGINT NOT NULL,
  warning_group_count BIGINT NOT NULL,
  critical_group_count BIGINT NOT NULL
);

-- Evaluations are read by uuid, and notifications reference it.
CREATE UNIQUE INDEX alert_evaluations_uuid_idx ON alert_evaluations (uuid);
-- Retention deletes by age.
CREATE INDEX alert_evaluations_evaluated_at_idx ON alert_evaluations (evaluated_at);
-- History lists of one alert in window order (and the cascade from alerts).
CREATE INDEX alert_evaluations_alert_id_evaluation_start_idx
  ON alert_evaluations (alert_id, evaluation_start);
-- Per-bucket summaries pick evaluations of one alert by the end of their window.
CREATE INDEX alert_evaluations_alert_id_evaluation_end_idx
  ON alert_evaluations (alert_id, evaluation_end);
