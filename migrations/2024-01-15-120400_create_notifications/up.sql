-- Notifications and their delivery rows, one per (notification, target): pending until the
-- delivery ends, then completed.
-- A notification refers to its evaluation by the evaluation's uuid; deleting the evaluation
-- (retention, or the cascade from its alert) deletes the notification. Deleting a
-- notification deletes its delivery rows, and deleting a target deletes the delivery rows
-- that name it (all ON DELETE CASCADE). Notification ids are never reused (AUTOINCREMENT), so
-- page tokens stay valid.

CREATE TABLE notifications (
  id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  uuid TEXT NOT NULL,
  alert_evaluation_id TEXT NOT NULL REFERENCES alert_evaluations (uuid) ON DELETE CASCADE,
  created_at DOUBLE NOT NULL,
  materialized_alert TEXT NOT NULL,
  state TEXT NOT NULL
);

CREATE UNIQUE INDEX notifications_uuid_idx ON notifications (uuid);
-- Joins from evaluations, and the cascade when an evaluation is deleted.
CREATE INDEX notifications_alert_evaluation_id_idx ON notifications (alert_evaluation_id);
-- Lists are newest first.
CREATE INDEX notifications_created_at_idx ON notifications (created_at);

CREATE TABLE pending_notification_targets (
  notification_id BIGINT NOT NULL REFERENCES notifications (id) ON DELETE CASCADE,
  target_id TEXT NOT NULL REFERENCES targets (id) ON DELETE CASCADE,
  permanent_error_count BIGINT NOT NULL,
  transient_error_count BIGINT NOT NULL,
  last_tried_at DOUBLE NOT NULL,
  last_error_message TEXT,
  scheduling_scale_factor DOUBLE NOT NULL,
  PRIMARY KEY (notification_id, target_id)
);

-- The cascade from targets, and the delivery scheduler's join through targets.
CREATE INDEX pending_notification_targets_target_id_idx
  ON pending_notification_targets (target_id);

CREATE TABLE completed_notification_targets (
  notification_id BIGINT NOT NULL REFERENCES notifications (id) ON DELETE CASCADE,
  target_id TEXT NOT NULL REFERENCES targets (id) ON DELETE CASCADE,
  completed_at DOUBLE NOT NULL,
  error_message TEXT,
  PRIMARY KEY (notification_id, target_id)
);

CREATE INDEX completed_notification_targets_target_id_idx
  ON completed_notification_targets (target_id);
