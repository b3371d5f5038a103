-- Recovery notifications: an alert whose trigger notification was created is firing until a
-- later successful evaluation finds no group at warning or critical level; that evaluation
-- creates a "recovery" notification for the targets that opted in, and the alert stops firing.
--
-- Existing rows read as before: alerts are not firing, targets do not ask for recoveries, and
-- every notification made so far is a trigger notification.
ALTER TABLE alerts ADD COLUMN firing BOOLEAN NOT NULL DEFAULT 0;
ALTER TABLE targets ADD COLUMN notify_on_recovery BOOLEAN NOT NULL DEFAULT 0;
ALTER TABLE notifications ADD COLUMN kind TEXT NOT NULL DEFAULT 'trigger'
  CHECK (kind IN ('trigger', 'recovery'));

-- The minimum notification interval counts from the alert's latest trigger notification only.
-- Its time is read inside the write lock on every triggering evaluation, walking the alert's
-- evaluations by uuid and looking their notifications up: with the kind in the index beside
-- the creation time, the walk still reads no table row. It replaces the index without the
-- kind, which it extends.
DROP INDEX IF EXISTS notifications_alert_evaluation_id_created_at_idx;
CREATE INDEX notifications_alert_evaluation_id_kind_created_at_idx
  ON notifications (alert_evaluation_id, kind, created_at);
