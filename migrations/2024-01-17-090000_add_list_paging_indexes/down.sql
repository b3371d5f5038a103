DROP INDEX targets_project_id_id_idx;
CREATE INDEX targets_project_id_idx ON targets (project_id);

DROP INDEX alerts_project_id_id_idx;
CREATE INDEX alerts_project_id_idx ON alerts (project_id);
