DROP INDEX alerts_next_due_unset_idx;
DROP INDEX alerts_universe_id_next_due_id_idx;
DROP TABLE alert_due_parameters;
ALTER TABLE alerts DROP COLUMN next_due;
ALTER TABLE alerts DROP COLUMN universe_id;
