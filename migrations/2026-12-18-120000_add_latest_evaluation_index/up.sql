-- The overview of a project's alerts shows each alert's latest evaluation, the one with the
-- largest id. With the id beside the alert in an index, that is one seek to the alert's last
-- entry instead of a pass over all of the alert's evaluations.
CREATE INDEX alert_evaluations_alert_id_id_idx ON alert_evaluations (alert_id, id);
