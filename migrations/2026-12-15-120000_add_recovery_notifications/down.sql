DROP INDEX notifications_alert_evaluation_id_kind_created_at_idx;
CREATE INDEX notifications_alert_evaluation_id_created_at_idx
  ON notifications (alert_evaluation_id, created_at);
ALTER TABLE notifications DROP COLUMN kind;
ALTER TABLE targets DROP COLUMN notify_on_recovery;
ALTER TABLE alerts DROP COLUMN firing;
