-- The alerts and targets lists page through one project's rows in id order, continuing after
-- the id of the previous page's last row. An index on (project_id, id) serves both the
-- condition and the order, so a page is one seek and a scan of its own rows, however deep into
-- the list it starts. Each replaces the index on project_id alone, which it extends.

DROP INDEX alerts_project_id_idx;
CREATE INDEX alerts_project_id_id_idx ON alerts (project_id, id);

DROP INDEX targets_project_id_idx;
CREATE INDEX targets_project_id_id_idx ON targets (project_id, id);
