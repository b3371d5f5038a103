-- Indexes for the history reads of the API.
--
-- The evaluations list of a whole project pages in window order, continuing after the
-- (evaluation_start, id) of the previous page's last row: the index on evaluation_start, which
-- carries the row id, serves both the condition and the order, so a page reads its own rows
-- (and those of other projects it passes) instead of sorting every evaluation of the project.
CREATE INDEX alert_evaluations_evaluation_start_idx ON alert_evaluations (evaluation_start);

-- The error log reads the newest failed evaluations, and the newest deliveries that ended in
-- an error; both are few among all rows, and a partial index holds only them.
CREATE INDEX alert_evaluations_errors_evaluated_at_idx
  ON alert_evaluations (evaluated_at) WHERE error IS NOT NULL;
CREATE INDEX completed_notification_targets_errors_completed_at_idx
  ON completed_notification_targets (completed_at) WHERE error_message IS NOT NULL;

-- The per-bucket summary ranks every evaluation of one alert in a time range by its four
-- counts, in the order of their window ends. With the counts in the index the pass reads no
-- table row (only each bucket's winner is read whole afterwards). It replaces the index on
-- (alert_id, evaluation_end), which it extends.
DROP INDEX alert_evaluations_alert_id_evaluation_end_idx;
CREATE INDEX alert_evaluations_alert_id_evaluation_end_counts_idx ON alert_evaluations (
  alert_id,
  evaluation_end,
  critical_trigger_count,
  critical_group_count,
  warning_trigger_count,
  warning_group_count
);
