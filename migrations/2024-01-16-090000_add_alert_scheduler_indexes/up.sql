-- Indexes for the alert scheduler's batch query, which walks universes in id order, then their
-- projects, then each project's enabled alerts, and evaluates the due condition on every one.
-- Each index holds every column its step reads, so the walk never leaves the indexes: the
-- alerts are read in index order without one table lookup per alert.

CREATE INDEX universes_id_name_idx ON universes (id, name);

CREATE INDEX projects_universe_id_id_idx ON projects (universe_id, id);

CREATE INDEX alerts_project_id_enabled_scheduling_idx ON alerts (
  project_id,
  enabled,
  last_evaluated,
  consecutive_failures,
  query_period,
  scheduling_scale_factor,
  id
);
