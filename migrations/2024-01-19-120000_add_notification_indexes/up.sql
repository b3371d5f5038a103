-- Indexes for the two notification queries that run often on growing tables.
--
-- Promotion runs every 1 to 1.5 s and looks only at notifications that are not complete; they
-- are few among all notifications, and a partial index holds only them, so a pass no longer
-- scans every notification ever made.
CREATE INDEX notifications_open_idx ON notifications (id) WHERE state != 'complete';

-- The time of an alert's latest notification is read inside the write lock on every
-- triggering evaluation. It walks the alert's evaluations by alert_id, taking each uuid, then
-- looks up notifications by evaluation uuid for their creation time: with both columns in each
-- index, the walk reads no table row.
CREATE INDEX alert_evaluations_alert_id_uuid_idx ON alert_evaluations (alert_id, uuid);
DROP INDEX notifications_alert_evaluation_id_idx;
CREATE INDEX notifications_alert_evaluation_id_created_at_idx
  ON notifications (alert_evaluation_id, created_at);
