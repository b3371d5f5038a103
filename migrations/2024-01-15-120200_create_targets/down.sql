DROP TABLE alert_targets;
DROP TABLE workflow1_target_configurations;
DROP TABLE targets;
