-- Notification targets, their workflow settings and the links between alerts and targets.
-- Deleting a target deletes its workflow1_target_configurations row and its alert_targets
-- rows; deleting an alert deletes its alert_targets rows (all ON DELETE CASCADE).

CREATE TABLE targets (
  id TEXT PRIMARY KEY NOT NULL,
  project_id TEXT NOT NULL REFERENCES projects (id),
  name TEXT NOT NULL,
  target_type TEXT NOT NULL
);

CREATE INDEX targets_project_id_idx ON targets (project_id);

CREATE TABLE workflow1_target_configurations (
  id TEXT PRIMARY KEY NOT NULL,
  target_id TEXT NOT NULL REFERENCES targets (id) ON DELETE CASCADE,
  workflow_name TEXT NOT NULL
);

-- One configuration per target.
CREATE UNIQUE INDEX workflow1_target_configurations_target_id_idx
  ON workflow1_target_configurations (target_id);

CREATE TABLE alert_targets (
  alert_id TEXT NOT NULL REFERENCES alerts (id) ON DELETE CASCADE,
  target_id TEXT NOT NULL REFERENCES targets (id) ON DELETE CASCADE,
  PRIMARY KEY (alert_id, target_id)
);

-- The cascade from targets looks links up by target.
CREATE INDEX alert_targets_target_id_idx ON alert_targets (target_id);
