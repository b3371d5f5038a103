DROP TABLE completed_notification_targets;
DROP TABLE pending_notification_targets;
DROP TABLE notifications;
