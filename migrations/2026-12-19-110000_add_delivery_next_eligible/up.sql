-- The delivery scheduler finds one eligible row per universe by an index probe instead of
-- testing the back-off on every pending row.
--
-- universe_id: the universe of the row's target's project, so that the index below holds each
-- universe's rows together.
-- next_eligible_at: the time after which the row may be tried again, computed with the
-- back-off's own expression from the row's columns and the constants recorded in
-- delivery_backoff_parameters. Every statement that changes an input of it (provisioning, the
-- scale factor, transient and permanent failures) writes it too; start-up fills the NULLs. It
-- starts empty here: a NULL row is judged by the literal back-off condition.
ALTER TABLE pending_notification_targets ADD COLUMN universe_id TEXT;
UPDATE pending_notification_targets
  SET universe_id = (SELECT projects.universe_id FROM targets
                     INNER JOIN projects ON projects.id = targets.project_id
                     WHERE targets.id = pending_notification_targets.target_id);
ALTER TABLE pending_notification_targets ADD COLUMN next_eligible_at DOUBLE;

-- The back-off constants the next_eligible_at column was computed with: at most one row.
CREATE TABLE delivery_backoff_parameters (
  seconds_per_error DOUBLE NOT NULL,
  max_backoff_seconds DOUBLE NOT NULL
);

-- One probe per universe, resumed after the row last handed out; the index carries the key.
CREATE INDEX pending_notification_targets_universe_id_next_eligible_idx
  ON pending_notification_targets (universe_id, next_eligible_at, notification_id, target_id);
-- Rows whose eligible time or universe is not written: none once start-up has run.
CREATE INDEX pending_notification_targets_next_eligible_unset_idx
  ON pending_notification_targets (notification_id)
  WHERE next_eligible_at IS NULL OR universe_id IS NULL;
