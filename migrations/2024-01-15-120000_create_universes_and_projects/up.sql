-- The alert store. Times are seconds since the Unix epoch and durations seconds, both DOUBLE.
--
-- Deletion and foreign keys (connections run with PRAGMA foreign_keys = ON):
-- the program deletes only alerts, targets and, for retention, old evaluations; every row
-- that depends on one of them goes with it through ON DELETE CASCADE:
--   alerts                -> alert_triggers, alert_targets, alert_evaluations
--   targets               -> workflow1_target_configurations, alert_targets,
--                            pending_notification_targets, completed_notification_targets
--   alert_evaluations     -> notifications (by the evaluation's uuid)
--   notifications         -> pending_notification_targets, completed_notification_targets
-- So deleting an alert removes its triggers, target links, evaluations, their notifications
-- and delivery rows; deleting a target removes its configuration, its alert links and its
-- delivery rows; deleting an evaluation removes its notifications and their delivery rows.
-- Universes and projects are never deleted by the program; their references do not cascade,
-- so deleting one by hand fails while alerts or targets still refer to it.

CREATE TABLE universes (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL
);

-- Looked up by name; one row per universe name.
CREATE UNIQUE INDEX universes_name_idx ON universes (name);

CREATE TABLE projects (
  id TEXT PRIMARY KEY NOT NULL,
  universe_id TEXT NOT NULL REFERENCES universes (id),
  name TEXT NOT NULL
);

-- Looked up by universe and name; one row per project name within a universe.
CREATE UNIQUE INDEX projects_universe_id_name_idx ON projects (universe_id, name);
