-- The project-wide history reads start from the project's own rows instead of walking a time
-- index across every project: evaluations and notifications carry the project of their alert
-- (an alert never changes project), written when they are inserted, with indexes that serve
-- each read's condition and order.
--
-- This migration rewrites every evaluation and notification once: on a large store it takes a
-- while (about 4 s per million evaluations on a small machine), and the runner says when it
-- starts.
ALTER TABLE alert_evaluations ADD COLUMN project_id TEXT;
UPDATE alert_evaluations
  SET project_id = (SELECT alerts.project_id FROM alerts WHERE alerts.id = alert_evaluations.alert_id);
ALTER TABLE notifications ADD COLUMN project_id TEXT;
UPDATE notifications
  SET project_id = (SELECT alert_evaluations.project_id FROM alert_evaluations
                    WHERE alert_evaluations.uuid = notifications.alert_evaluation_id);

-- The evaluations list of a project pages in window order after the previous page's
-- (evaluation_start, id); the index carries the row id, so it serves the condition and the
-- order with the project fixed.
CREATE INDEX alert_evaluations_project_id_evaluation_start_idx
  ON alert_evaluations (project_id, evaluation_start);
-- The error log's newest failed evaluations of a project.
CREATE INDEX alert_evaluations_project_id_errors_idx
  ON alert_evaluations (project_id, evaluated_at) WHERE error IS NOT NULL;
-- The notifications list of a project, newest first; the error log's delivery sources start
-- from the project's notifications too.
CREATE INDEX notifications_project_id_created_at_idx ON notifications (project_id, created_at);
