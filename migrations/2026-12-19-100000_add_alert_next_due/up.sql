-- The alert scheduler finds one due alert per universe by an index probe instead of testing
-- the due condition on every alert.
--
-- universe_id: the universe of the alert's project (an alert never changes project), so that
-- the index below can hold each universe's alerts together.
-- next_due: the time from which the alert is due, computed with the due condition's own
-- expression from the alert's columns and the scheduler configuration recorded in
-- alert_due_parameters; NULL for a disabled alert and for one not computed yet. Every
-- statement that changes an input of it (last_evaluated, consecutive_failures, query_period,
-- scheduling_scale_factor, enabled) writes it too; start-up fills the NULLs, or every row when
-- the configuration changed. It starts empty here: a NULL alert is judged by the literal due
-- condition, so nothing is skipped or hurried before start-up has filled it.
ALTER TABLE alerts ADD COLUMN universe_id TEXT;
UPDATE alerts
  SET universe_id = (SELECT projects.universe_id FROM projects WHERE projects.id = alerts.project_id);
ALTER TABLE alerts ADD COLUMN next_due DOUBLE;

-- The scheduler configuration the next_due column was computed with: at most one row; none
-- while the column is not (or no longer) computed for the configuration in use.
CREATE TABLE alert_due_parameters (
  max_linear_backoff_iters BIGINT NOT NULL,
  max_evaluation_interval DOUBLE NOT NULL,
  jitter_multiplier DOUBLE NOT NULL
);

-- One probe per universe: its due alerts in (next_due, id) order, resumed after the alert last
-- handed out. The index carries the id, so a probe reads no table row.
CREATE INDEX alerts_universe_id_next_due_id_idx ON alerts (universe_id, next_due, id);
-- Enabled alerts whose due time or universe is not written: none once start-up has run, so
-- checking that costs one probe of an empty index.
CREATE INDEX alerts_next_due_unset_idx ON alerts (id)
  WHERE (next_due IS NULL OR universe_id IS NULL) AND enabled;
